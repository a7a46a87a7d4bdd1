#pragma once

#include <string>

// A text as a JSON string literal, quotes included, for the --json output of
// platformctl's commands.
std::string JsonString(const std::u16string& text);

// The two-character escape of a line break or a tab ("\\n", "\\r", "\\t"),
// which both the JSON and the tab-separated output use; nullptr otherwise.
const char* BreakEscape(char c);
