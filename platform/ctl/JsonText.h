#pragma once

#include <string>

// `text` as a JSON string, quotes included: the escapes JSON requires and
// \u00XX for every other control character.
std::string JsonString(const std::u16string& text);
