/*
 * Turns UTF-16 text into a quoted JSON literal in UTF-8, taking the escapes for line breaks and
 * tabs from BreakEscape and adding the rest itself.
 */
#include "platform/ctl/JsonText.h"

#include "platform/common/Text.h"

#include <cstdio>

std::string JsonString(const std::u16string& text) {
    std::string out = "\"";
    for (char c : platform::ToUtf8(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (const char* escape = BreakEscape(c)) {
            out += escape;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", u);
                out += escape;
            } else {
                out += c;
            }
            break;
        }
    }
    return out + "\"";
}

const char* BreakEscape(char c) {
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}
