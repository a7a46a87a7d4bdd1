/*
 * Makes raw task output fit to show by walking it once, copying printable ASCII and valid UTF-8
 * and writing the remaining bytes as visible escapes. SequenceAt judges whether a multi-byte
 * character starts at a position, and its length decides how far the walk moves on.
 */
#include "store/OutputText.h"

#include <cstdint>
#include <cstdio>

namespace {

void Escape(std::string& out, unsigned char byte) {
    // Four characters and the closing zero, as in "\x1b".
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

// The length of the valid UTF-8 sequence at `at`, 0 when there is none;
// `code` gets its code point.
size_t SequenceAt(std::string_view bytes, size_t at, uint32_t& code) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    size_t length = 0;
    uint32_t least = 0;
    // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes, and F5 upwards
    // would pass U+10FFFF; all of them end in the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // `least` catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
    return code < least || surrogate || code > 0x10FFFF ? 0 : length;
}

} // namespace

std::string ShowableOutput(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            // A carriage return on its own would let later text overwrite the line on a terminal,
            // so it is escaped.
            const bool lineEnd = byte == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n';
            if ((byte >= 0x20 && byte != 0x7F) || byte == '\n' || byte == '\t' || lineEnd) {
                out += static_cast<char>(byte);
            } else {
                Escape(out, byte);
            }
            ++at;
            continue;
        }
        uint32_t code = 0;
        const size_t length = SequenceAt(bytes, at, code);
        if (length == 0 || (code >= 0x80 && code <= 0x9F)) {
            // A stray byte alone; a C1 control by each of its bytes.
            const size_t escaped = length == 0 ? 1 : length;
            // U+009B, the bytes C2 9B, becomes "\xc2\x9b". After an invalid byte the walk resumes
            // at the very next one, so a good character following it is kept.
            for (size_t i = 0; i < escaped; ++i) {
                Escape(out, static_cast<unsigned char>(bytes[at + i]));
            }
            at += escaped;
            continue;
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    return out;
}
