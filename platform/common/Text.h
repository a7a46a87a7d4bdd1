#pragma once

#include <string>
#include <string_view>

namespace platform {

// The programs speak UTF-16; Linux wants UTF-8. Invalid sequences become
// U+FFFD in both directions.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Letter case as the platform's registry and paths ignore it (simple
// upper-casing of each code unit, ASCII and Latin-1 included).
std::u16string UpperCase(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

} // namespace platform
