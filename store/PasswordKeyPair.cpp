/*
 * Keeps a libsodium box key pair whose secret half lives in guarded memory: the constructor
 * allocates it, Generate or SetSecret fills both halves, and both refuse when that allocation
 * failed.
 */
#include "store/PasswordKeyPair.h"

#include <sodium.h>

static_assert(crypto_box_PUBLICKEYBYTES == sizeof(PasswordPublicKey));
static_assert(crypto_box_SECRETKEYBYTES == PasswordKeyPair::SecretKeySize);

PasswordKeyPair::PasswordKeyPair() {
    if (sodium_init() < 0)
        return;
    m_secret = static_cast<uint8_t*>(sodium_malloc(SecretKeySize));
}

PasswordKeyPair::~PasswordKeyPair() {
    if (m_secret != nullptr)
        sodium_free(m_secret); // wipes it first
}

bool PasswordKeyPair::Generate() {
    if (m_secret == nullptr)
        return false;
    m_loaded = crypto_box_keypair(m_public.data(), m_secret) == 0;
    return m_loaded;
}

bool PasswordKeyPair::SetSecret(const uint8_t* secret, uint32_t size) {
    if (m_secret == nullptr || size != SecretKeySize)
        return false;
    std::copy(secret, secret + size, m_secret);
    // The public half follows from the secret alone, so storing the secret is enough to restore
    // the pair.
    m_loaded = crypto_scalarmult_base(m_public.data(), m_secret) == 0;
    return m_loaded;
}
