#pragma once

#include <string>

// A text as a JSON string literal, quotes included, for the --json output of
// platformctl's commands.
std::string JsonString(const std::u16string& text);
