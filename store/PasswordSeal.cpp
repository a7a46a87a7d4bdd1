// Stored passwords: sealing to a computer's public key, opening with its
// secret key, and the local computer's key pair.

#include "platform/common/Status.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sodium.h>
#include <system_error>
#include <vector>

using platform::RegistryKey;
using platform::Status;
using platform::Succeeded;

namespace {

// Starts off, and no code here turns it off again once EnablePasswordOpening has set it.
// LoadPasswordKeyPair and UnscramblePassword both check it, so a process that never enables it can
// seal but not open.
std::atomic<bool> g_openingEnabled{false};

// The recipient key's identifier at the head of a sealed blob, so a
// password sealed for one key is never mistaken for another's.
constexpr size_t KeyIdSize = 16;

bool InitialiseSodium() {
    // sodium_init returns 1 when the library was already set up, so only a negative result is a
    // failure. The static keeps the first answer for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void MakeKeyId(const PasswordPublicKey& key, uint8_t (&id)[KeyIdSize]) {
    // An unkeyed hash, so the same public key gives the same 16 bytes on any computer and the
    // identifier can be recomputed instead of stored.
    crypto_generichash(id, KeyIdSize, key.data(), key.size(), nullptr, 0);
}

// The blob of a stored form: id followed by the sealed box.
bool DecodeSealed(const std::u16string& text, std::vector<uint8_t>& blob) {
    const std::u16string prefix = SealedPasswordPrefix;
    // The bare prefix with nothing after it is refused as well.
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string base64;
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        char16_t c = text[i];
        // Checked before narrowing: U+0141 cut to one byte would become 0x41, a valid base64 "A",
        // and a damaged text would pass.
        if (c > 0x7F)
            return false;
        base64.push_back(static_cast<char>(c));
    }
    blob.resize(base64.size()); // base64 is never shorter than its bytes
    size_t length = 0;
    // With no end pointer given, decoding fails unless the whole text is consumed, so trailing
    // characters are refused. The variant is standard base64 with padding, the same one
    // ScramblePassword writes.
    if (sodium_base642bin(blob.data(), blob.size(), base64.data(), base64.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    blob.resize(length);
    // At least 16 identifier bytes and 48 bytes of box overhead, 64 in all, which is a sealed
    // message of no bytes. UnscramblePassword relies on this bound when it subtracts both sizes
    // without a check of its own.
    return blob.size() >= KeyIdSize + crypto_box_SEALBYTES;
}

// Fills `keys` from the secret file and sets the thread's last error on failure, which the callers
// pass on without setting their own.
bool ReadSecretFile(PasswordKeyPair& keys) {
    std::ifstream file(PasswordSecretFile(), std::ios::binary);
    if (!file) {
        platform::Fail(Status::NotFound);
        return false;
    }
    uint8_t* secret = static_cast<uint8_t*>(sodium_malloc(PasswordKeyPair::SecretKeySize + 1));
    if (secret == nullptr) {
        platform::Fail(Status::OutOfMemory);
        return false;
    }
    // One byte more than a key is requested, so that an oversized file is noticed: a file of 33
    // bytes or more gives a count of 33 and is refused, where a read of 32 would accept its
    // beginning.
    file.read(reinterpret_cast<char*>(secret), PasswordKeyPair::SecretKeySize + 1);
    bool ok = file.gcount() == static_cast<std::streamsize>(PasswordKeyPair::SecretKeySize) &&
              keys.SetSecret(secret, PasswordKeyPair::SecretKeySize);
    // Wipes the buffer too, and runs on success and failure alike; `keys` holds its own copy by
    // now.
    sodium_free(secret);
    if (!ok)
        platform::Fail(Status::BadFormat);
    return ok;
}

// Writes the secret so that no one but root can ever read it: the folder
// is root's alone, and the file is 0600 before the key goes into it.
bool WriteSecretFile(const PasswordKeyPair& keys) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path dir = platform::Root::SecretDir();
    fs::create_directories(dir, error);
    // This call sets `error` anew, so the test below also catches a folder that create_directories
    // could not make.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) {
        platform::Fail(Status::AccessDenied);
        return false;
    }
    const fs::path target = PasswordSecretFile();
    // The new file lies beside the target, so the rename stays within one file system and replaces
    // the target in one step. A reader finds the former file or the complete new one, not a partly
    // written key.
    const fs::path temporary = target.string() + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file) {
            platform::Fail(Status::AccessDenied);
            return false;
        }
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace, error);
        if (error) {
            file.close();
            fs::remove(temporary, error);
            platform::Fail(Status::AccessDenied);
            return false;
        }
        file.write(reinterpret_cast<const char*>(keys.SecretKey()), PasswordKeyPair::SecretKeySize);
        // The few bytes may still sit in the stream's buffer, so a full disk could go unnoticed
        // without the flush before the test.
        file.flush();
        if (!file) {
            file.close();
            fs::remove(temporary, error);
            platform::Fail(Status::Failed);
            return false;
        }
    }
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        platform::Fail(Status::Failed);
        return false;
    }
    return true;
}

} // namespace

// Judges the form only: prefix, base64 and minimum length. It doesn't tell which key the text was
// sealed for or whether it would open.
bool IsSealedPassword(const std::u16string& text) {
    std::vector<uint8_t> blob;
    return DecodeSealed(text, blob);
}

bool IsSealedFor(const std::u16string& sealed, const PasswordPublicKey& key) {
    std::vector<uint8_t> blob;
    if (!InitialiseSodium() || !DecodeSealed(sealed, blob))
        return false;
    uint8_t id[KeyIdSize];
    MakeKeyId(key, id);
    // Compares the identifier at the head and nothing else, so a text whose box is damaged can
    // still match. Only opening it proves it whole.
    return sodium_memcmp(blob.data(), id, KeyIdSize) == 0;
}

int ScramblePassword(std::u16string& text, const PasswordPublicKey& key) {
    if (text.empty())
        return 0;
    if (!InitialiseSodium())
        return 1;
    // The exact UTF-16LE code units, so every password comes back whole,
    // including code units that a stored text could not hold.
    std::vector<uint8_t> clear(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        // Low byte first whatever the machine's byte order: U+20AC becomes AC 20.
        // UnscramblePassword joins the bytes the same way.
        clear[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        clear[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    // Five code units make 10 clear bytes and a blob of 16 + 48 + 10 = 74 bytes. Its base64 has
    // 100 characters, so the stored text is 108 units long with the prefix.
    std::vector<uint8_t> blob(KeyIdSize + crypto_box_SEALBYTES + clear.size());
    uint8_t id[KeyIdSize];
    MakeKeyId(key, id);
    std::copy(id, id + KeyIdSize, blob.begin());
    // A sealed box uses a fresh one-time sender key for each call, so sealing the same password
    // twice gives different texts. Stored forms can't be compared to see whether two passwords are
    // equal.
    int sealed = crypto_box_seal(blob.data() + KeyIdSize, clear.data(), clear.size(), key.data());
    // Wiped before the result is tested, so the failure return leaves no clear copy here either.
    sodium_memzero(clear.data(), clear.size());
    if (sealed != 0)
        return 1;
    std::string base64(sodium_base64_ENCODED_LEN(blob.size(), sodium_base64_VARIANT_ORIGINAL),
                       '\0');
    sodium_bin2base64(base64.data(), base64.size(), blob.data(), blob.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating zero, which must not reach the stored text.
    base64.resize(base64.find('\0'));
    // The clear text is overwritten first because the assignment may move to a larger buffer and
    // release the old one as it is.
    sodium_memzero(text.data(), text.size() * sizeof(char16_t));
    text = SealedPasswordPrefix;
    text.append(base64.begin(), base64.end());
    return 0;
}

int UnscramblePassword(std::u16string& text, const PasswordKeyPair& keys) {
    if (text.empty())
        return 0;
    // All refusals come before `text` is touched, and the caller gets the same result 1 for each
    // of them.
    if (!IsPasswordOpeningEnabled() || !keys.IsLoaded() || !InitialiseSodium())
        return 1;
    std::vector<uint8_t> blob;
    if (!DecodeSealed(text, blob) || !IsSealedFor(text, keys.PublicKey()))
        return 1;
    const size_t boxSize = blob.size() - KeyIdSize;
    const size_t clearSize = boxSize - crypto_box_SEALBYTES;
    // The clear bytes are pairs, so an odd count cannot have come from ScramblePassword.
    if (clearSize % 2 != 0)
        return 1;
    // The extra byte keeps the request above zero when the box holds an empty message.
    uint8_t* clear = static_cast<uint8_t*>(sodium_malloc(clearSize + 1));
    if (clear == nullptr)
        return 1;
    // The box is authenticated: a changed byte or a wrong key makes this fail instead of yielding
    // garbage.
    if (crypto_box_seal_open(clear, blob.data() + KeyIdSize, boxSize, keys.PublicKey().data(),
                             keys.SecretKey()) != 0) {
        sodium_free(clear);
        return 1;
    }
    std::u16string opened(clearSize / 2, u'\0');
    for (size_t i = 0; i < opened.size(); ++i)
        opened[i] = static_cast<char16_t>(clear[2 * i] | (clear[2 * i + 1] << 8));
    sodium_free(clear);
    // After the swap `opened` holds the sealed text, so what is released on return is not the
    // password.
    text.swap(opened);
    return 0;
}

void EnablePasswordOpening() {
    g_openingEnabled.store(true);
}

bool IsPasswordOpeningEnabled() {
    return g_openingEnabled.load();
}

std::string PasswordSecretFile() {
    return platform::Root::SecretDir() + "/kelvand2-password.key";
}

// The secret file is settled before the public half is published. If the registry step fails, the
// secret remains and the next call publishes the key derived from it, so no one seals to a key
// whose secret was never stored.
int EnsurePasswordKeyPair() {
    if (!InitialiseSodium()) {
        platform::Fail(Status::Failed);
        return 1;
    }
    PasswordKeyPair keys;
    if (!keys.IsUsable()) {
        platform::Fail(Status::OutOfMemory);
        return 1;
    }
    std::error_code error;
    if (std::filesystem::exists(PasswordSecretFile(), error)) {
        // An existing secret is never replaced: the passwords sealed for it
        // would all be lost.
        if (!ReadSecretFile(keys))
            return 1;
        // Whatever happened to the file since, only root may read it.
        std::filesystem::permissions(PasswordSecretFile(),
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, error);
    } else if (!keys.Generate() || !WriteSecretFile(keys)) {
        return 1;
    }

    RegistryKey hive;
    Status status = RegistryKey::Connect(u"", hive);
    RegistryKey service;
    if (Succeeded(status))
        status = hive.Create(ServiceKey, StoreKeyClass, service);
    if (!Succeeded(status)) {
        platform::Fail(status);
        return 1;
    }
    platform::ValueType type = platform::ValueType::None;
    std::vector<uint8_t> current;
    const PasswordPublicKey& key = keys.PublicKey();
    // A missing value, another type or different bytes all fall through to the write below; only
    // an exact match leaves the registry untouched.
    if (Succeeded(service.QueryValue(PasswordKeyValue, type, current)) &&
        type == platform::ValueType::Binary &&
        current == std::vector<uint8_t>(key.begin(), key.end()))
        return 0;
    status = service.SetValue(PasswordKeyValue, platform::ValueType::Binary, key.data(),
                              static_cast<uint32_t>(key.size()));
    if (!Succeeded(status)) {
        platform::Fail(status);
        return 1;
    }
    return 0;
}

int LoadPasswordKeyPair(PasswordKeyPair& keys) {
    if (!IsPasswordOpeningEnabled()) {
        platform::Fail(Status::AccessDenied);
        return 1;
    }
    if (!InitialiseSodium() || !keys.IsUsable()) {
        platform::Fail(Status::Failed);
        return 1;
    }
    return ReadSecretFile(keys) ? 0 : 1;
}

int GetPasswordPublicKey(const std::u16string& computer, PasswordPublicKey& key) {
    RegistryKey hive;
    RegistryKey service;
    // Opens rather than creates, so asking about a computer doesn't add a service key to it.
    if (!Succeeded(RegistryKey::Connect(computer, hive)) ||
        !Succeeded(hive.Open(ServiceKey, service)))
        return 0;
    platform::ValueType type = platform::ValueType::None;
    std::vector<uint8_t> data;
    // A value of another length counts as absent, and `key` keeps its former content on every
    // failure.
    if (!Succeeded(service.QueryValue(PasswordKeyValue, type, data)) || data.size() != key.size())
        return 0;
    std::copy(data.begin(), data.end(), key.begin());
    return 1;
}
