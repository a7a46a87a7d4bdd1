#pragma once

#include <array>
#include <cstdint>

// The public half of a computer's password key pair, as its registry keeps
// it (REG_BINARY PasswordKey under the service key).
using PasswordPublicKey = std::array<uint8_t, 32>;

// A computer's password key pair with the secret half in guarded memory,
// wiped when the object goes. Only the service of that computer holds one.
class PasswordKeyPair {
public:
    static constexpr uint32_t SecretKeySize = 32;

    PasswordKeyPair();
    ~PasswordKeyPair();
    PasswordKeyPair(const PasswordKeyPair&) = delete;
    PasswordKeyPair& operator=(const PasswordKeyPair&) = delete;

    // False when the guarded memory could not be had.
    bool IsUsable() const { return m_secret != nullptr; }
    bool IsLoaded() const { return m_loaded; }

    // A fresh pair.
    bool Generate();
    // The pair from a secret key; the public half is derived from it.
    bool SetSecret(const uint8_t* secret, uint32_t size);

    const PasswordPublicKey& PublicKey() const { return m_public; }
    const uint8_t* SecretKey() const { return m_secret; }

private:
    PasswordPublicKey m_public = {};
    uint8_t* m_secret = nullptr; // SecretKeySize bytes of guarded memory
    bool m_loaded = false;
};
