/*
 * Converts between UTF-16 and UTF-8, with case, trimming and JSON helpers beside it.
 * EncodeNextUtf8 is the one encoder: ToUtf8 loops over it, and JsonString escapes the bytes ToUtf8
 * returns. FromUtf8 decodes the other way and puts U+FFFD for a malformed sequence instead of
 * failing. The functions share no state, so calls may come in any order.
 */
#include "platform/common/Text.h"

#include <cstdio>

namespace platform {

size_t EncodeNextUtf8(std::u16string_view text, size_t& position, char* out) {
    uint32_t c = text[position++];
    if (c >= 0xD800 && c <= 0xDBFF && position < text.size() && text[position] >= 0xDC00 &&
        text[position] <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
        // and position moves a second time.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[position++] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD; // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    char bytes[4];
    for (size_t i = 0; i < text.size();) {
        out.append(bytes, EncodeNextUtf8(text, i, bytes));
    }
    return out;
}

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Stays U+FFFD for a stray continuation byte, a lead byte above F7 or a sequence cut off
        // by the end of the text; each of these consumes one byte.
        uint32_t c = 0xFFFD;
        size_t length = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
        }
        if (length > 1) {
            if (i + length > text.size()) {
                length = 1;
            } else {
                // Keeps the payload bits of the lead byte: for E2 82 AC the mask is 0x0F, leaving
                // 2, and the loop then makes 0x82 and 0x20AC.
                c = b & (0xFF >> (length + 1));
                for (size_t k = 1; k < length; ++k) {
                    const auto n = static_cast<unsigned char>(text[i + k]);
                    if ((n & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        // Consumes only the bytes before the mismatch, so the offending byte is
                        // decoded afresh: E2 82 41 gives one U+FFFD, then 'A'.
                        length = k;
                        break;
                    }
                    c = (c << 6) | (n & 0x3F);
                }
            }
        }
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c);
        }
        i += length;
    }
    return out;
}

std::u16string UpperCase(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) {
        // 0xF7 is the division sign, not a letter, and 0xFF stays as it is because its capital
        // lies outside Latin-1. Units beyond 0xFF are left alone.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
            c = static_cast<char16_t>(c - 0x20);
        }
    }
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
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

std::string JsonString(std::u16string_view text) {
    std::string out = "\"";
    for (char c : platform::ToUtf8(text)) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
        case '\r':
        case '\t':
            out += BreakEscape(c);
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            // Tests the unsigned value so that the bytes of multi-byte characters, 0x80 and up,
            // pass through whole even where char is signed.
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

std::string TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    // At least one other character exists here, so last is not npos; a newline is not trimmed.
    const size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace platform
