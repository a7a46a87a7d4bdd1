#include "platform/process/SecretText.h"

#include "platform/common/Text.h"

#include <cstdint>
#include <string.h>

namespace platform {

SecretText::SecretText(std::u16string_view text) {
    // A UTF-16 unit never needs more than three UTF-8 bytes (a surrogate pair
    // of two units makes four), so this size is final.
    m_bytes.assign(text.size() * 3 + 1, '\0');
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        out += EncodeNextUtf8(text, i, m_bytes.data() + out);
    }
    m_size = out;
}

SecretText::~SecretText() {
    explicit_bzero(m_bytes.data(), m_bytes.size());
}

} // namespace platform
