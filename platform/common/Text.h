#pragma once

#include <string>
#include <string_view>

namespace platform {

// The programs speak UTF-16; Linux wants UTF-8. Invalid sequences become
// U+FFFD in both directions.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Writes the UTF-8 form of the code point at text[position] (a surrogate
// pair is one, a lone surrogate U+FFFD) to `out`, which has room for four
// bytes, and moves position past it. Returns how many bytes it wrote, never
// more than three for each code unit it read, so a buffer can be sized once
// (as a password's must be, to leave no copy behind).
size_t EncodeNextUtf8(std::u16string_view text, size_t& position, char* out);

// Letter case as the platform's registry and paths ignore it (simple
// upper-casing of each code unit, ASCII and Latin-1 included).
std::u16string UpperCase(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The text without the spaces, tabs and carriage returns at either end, as
// the lines of the settings files are read (written on any system).
std::string TrimBlanks(std::string_view text);

// A JSON string literal of the text (UTF-8, control characters escaped).
std::string JsonString(std::u16string_view text);
// The two-character escape of a line break or a tab ("\\n", "\\r", "\\t"),
// which the JSON and the tab-separated outputs share; nullptr otherwise.
const char* BreakEscape(char c);

} // namespace platform
