#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace platform {

// A password in UTF-8 for a system call that wants bytes. The bytes live in
// one buffer that is sized once (so no reallocation leaves a copy behind) and
// zeroed when the object goes away. Not copyable.
class SecretText {
public:
    explicit SecretText(std::u16string_view text);
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    const char* CString() const { return m_bytes.data(); }
    size_t Size() const { return m_size; }

private:
    std::vector<char> m_bytes; // the UTF-8 text and its terminating zero
    size_t m_size = 0;         // bytes before the zero
};

} // namespace platform
