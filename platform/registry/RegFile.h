#pragma once

// The registry's well-known text export format, as the platform's own tools
// read and write it: a header line "Windows Registry Editor Version 5.00",
// then sections "[HKEY_LOCAL_MACHINE\PATH]" ("[-...]" deletes the key) each
// followed by its value lines, "NAME"=DATA or @=DATA for the default value:
//   "text"           REG_SZ (\\ and \" escaped)
//   dword:0000000a   REG_DWORD
//   hex:00,ff        REG_BINARY
//   hex(N):...       the bytes of type N (hex(2): REG_EXPAND_SZ), the lines
//                    of a long list ending with a backslash
//   -                the value is deleted
// Lines starting with ';' are comments.

#include "platform/registry/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Where a file is not of the format, and why.
struct RegFileError {
    size_t line = 0;   // 1-based
    size_t column = 0; // 1-based, in characters of the line
    std::string what;
};

// The file's bytes: UTF-16LE with its byte-order mark, or UTF-8 (with or
// without one). Its sections in order, paths below HKEY_LOCAL_MACHINE; false
// with the first error, `sections` then unchanged.
bool ParseRegFile(const std::vector<uint8_t>& bytes, std::vector<RegSectionEdit>& sections,
                  RegFileError& error);

// One key of an export: its path below HKEY_LOCAL_MACHINE and its values.
struct RegFileKey {
    std::u16string path;
    std::vector<RegValue> values;
};

// The text of the keys in order, with CR LF line ends. A text value whose
// bytes the quoted form would not give back (no terminating zero, a zero or
// a line break inside) is written as hex(1). False when a name cannot be
// written in the format (a line break in it); `why` says which.
bool FormatRegFile(const std::vector<RegFileKey>& keys, std::u16string& text, std::string& why);

// The text as a file: UTF-16LE with a byte-order mark, as the platform's
// tools write it, or UTF-8.
std::vector<uint8_t> EncodeRegFile(const std::u16string& text, bool utf8);

} // namespace platform
