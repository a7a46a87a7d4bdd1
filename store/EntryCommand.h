#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What an entry's command may hold. The registry keeps it as a string up to
// its first NUL and the launcher hands it to the shell as UTF-8, so a NUL or
// text that is not UTF-8 would be stored as something else than was given;
// a command longer than a shell line is meant to be was never started and
// would be copied into every run's record.

// The longest command, in bytes of its UTF-8 text.
inline constexpr size_t LargestCommandBytes = 64 * 1024;

// Why `command` (UTF-8, as a file or an argument gives it) cannot be stored,
// or empty when it can. `at` is the byte offset of the fault (of the first
// byte past the bound for a command too long).
std::string CommandFault(std::string_view command, size_t& at);
// The same for a command as the programs hold it: a NUL, a lone surrogate
// (text no UTF-8 can carry) or more than the bound once in UTF-8. `at` is
// the offset in code units.
std::string CommandFault(std::u16string_view command, size_t& at);
