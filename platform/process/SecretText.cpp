#include "platform/process/SecretText.h"

#include <cstdint>
#include <string.h>

namespace platform {

SecretText::SecretText(std::u16string_view text) {
    // A UTF-16 unit never needs more than three UTF-8 bytes (a surrogate pair
    // of two units makes four), so this size is final.
    m_bytes.assign(text.size() * 3 + 1, '\0');
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            m_bytes[out++] = static_cast<char>(c);
        } else if (c < 0x800) {
            m_bytes[out++] = static_cast<char>(0xC0 | (c >> 6));
            m_bytes[out++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            m_bytes[out++] = static_cast<char>(0xE0 | (c >> 12));
            m_bytes[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            m_bytes[out++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            m_bytes[out++] = static_cast<char>(0xF0 | (c >> 18));
            m_bytes[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            m_bytes[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            m_bytes[out++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    m_size = out;
}

SecretText::~SecretText() {
    explicit_bzero(m_bytes.data(), m_bytes.size());
}

} // namespace platform
