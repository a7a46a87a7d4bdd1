/*
 * Implements registry key handles, transactions and the byte encoding of text values on top of a
 * RegistryBackend. A handle pairs a shared backend with a key id that it must close exactly once;
 * its methods check that it is open, pass the id to the backend and route failures through Fail.
 * Connect gives the root handle with id 0, and Open and Create derive further handles that share
 * its backend. A transaction holds the backend rather than a key, and rolls back when it is
 * destroyed without a commit.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/RegistryBackend.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {

// Fails with s, setting the thread's last error, or passes success through.
Status Result(Status s) {
    return Succeeded(s) ? s : Fail(s);
}

// Null until an opener is set; atomic, so it may be set while another thread connects.
std::atomic<ComputerRegistryOpener> g_computerOpener{nullptr};

// Without an opener only the names that need no resolving are known.
Status OpenNamedRegistry(const std::u16string& computer,
                         std::shared_ptr<RegistryBackend>& backend) {
    // Loaded once, so the pointer that was tested is the one called. When set, the opener gets
    // every name, the local ones included.
    if (const ComputerRegistryOpener opener = g_computerOpener.load()) {
        return opener(computer, backend);
    }
    // Leading backslashes are skipped: an empty name, "\\" and "\\." are local, while "\\host" is
    // unreachable.
    const size_t start = computer.find_first_not_of(u'\\');
    if (start == std::u16string::npos || computer.compare(start, std::u16string::npos, u".") == 0) {
        return OpenLocalRegistry(backend);
    }
    return Status::Unreachable;
}

} // namespace

void SetComputerRegistryOpener(ComputerRegistryOpener opener) {
    g_computerOpener.store(opener);
}

// Takes over the id, which Close later hands back to the backend.
RegistryKey::RegistryKey(std::shared_ptr<RegistryBackend> backend, int64_t id)
    : m_backend(std::move(backend)), m_id(id) {}

RegistryKey::~RegistryKey() {
    Close();
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept {
    *this = std::move(other);
}

// Closes the key held so far, then takes the other's id together with its enumeration cursors,
// which are tied to that key. Without the self check, Close would drop the very key being moved.
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        Close();
        m_backend = std::move(other.m_backend);
        m_id = other.m_id;
        m_keyCursorIndex = other.m_keyCursorIndex;
        m_keyCursorName = std::move(other.m_keyCursorName);
        m_valueCursorIndex = other.m_valueCursorIndex;
        m_valueCursorId = other.m_valueCursorId;
        // Leaves the source closed, so its destructor does not close the id a second time.
        other.m_backend = nullptr;
        other.m_id = 0;
        other.m_keyCursorIndex = UINT32_MAX;
        other.m_valueCursorIndex = UINT32_MAX;
    }
    return *this;
}

// May be called repeatedly: the backend is dropped on the first call, and CloseKey is not reached
// again. The cursors are cleared so that a handle assigned later does not start from the old key's
// position.
void RegistryKey::Close() {
    if (m_backend) {
        m_backend->CloseKey(m_id);
        m_backend.reset();
    }
    m_id = 0;
    m_keyCursorIndex = UINT32_MAX;
    m_keyCursorName.clear();
    m_valueCursorIndex = UINT32_MAX;
    m_valueCursorId = 0;
}

Status RegistryKey::Connect(const std::u16string& computer, RegistryKey& hive) {
    std::shared_ptr<RegistryBackend> backend;
    const Status s = OpenNamedRegistry(computer, backend);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // Reached only on success, so a failed connect leaves the caller's handle as it was.
    hive = RegistryKey(std::move(backend), 0);
    return Status::Success;
}

Status RegistryKey::Open(const std::u16string& path, RegistryKey& key) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    int64_t id = 0;
    const Status s = m_backend->OpenKey(m_id, path, id);
    if (Succeeded(s)) {
        // key may be this very handle: the new one copies the backend before the assignment closes
        // the old id.
        key = RegistryKey(m_backend, id);
    }
    return Result(s);
}

// On failure neither key nor created is written. A caller that does not care whether the key is
// new passes null for created.
Status RegistryKey::Create(const std::u16string& path, const std::u16string& keyClass,
                           RegistryKey& key, bool* created) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    int64_t id = 0;
    bool made = false;
    const Status s = m_backend->CreateKey(m_id, path, keyClass, id, made);
    if (Succeeded(s)) {
        key = RegistryKey(m_backend, id);
        if (created != nullptr) {
            *created = made;
        }
    }
    return Result(s);
}

Status RegistryKey::EnumKey(uint32_t index, std::u16string& name, uint32_t maxChars) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    std::u16string found;
    // The cursor belongs to this handle and goes along with the index, so two handles to one key
    // do not share a position.
    const Status s = m_backend->EnumKey(m_id, index, m_keyCursorIndex, m_keyCursorName, found);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // maxChars counts characters without a terminator; a name of exactly that length fits. A
    // longer one leaves the caller's name unchanged.
    if (found.size() > maxChars) {
        return Fail(Status::MoreData);
    }
    name = std::move(found);
    return Status::Success;
}

Status RegistryKey::EnumValue(uint32_t index, std::u16string& name, uint32_t maxChars) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    std::u16string found;
    const Status s = m_backend->EnumValue(m_id, index, m_valueCursorIndex, m_valueCursorId, found);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    if (found.size() > maxChars) {
        return Fail(Status::MoreData);
    }
    name = std::move(found);
    return Status::Success;
}

// A null buffer asks for the size alone and succeeds. For a value of 6 bytes and a buffer of 4,
// size becomes 6, the result is MoreData and the buffer is untouched, though type is already set.
Status RegistryKey::QueryValue(const std::u16string& name, ValueType* type, void* buffer,
                               uint32_t& size) const {
    ValueType foundType = ValueType::None;
    std::vector<uint8_t> data;
    const Status s = QueryValue(name, foundType, data);
    if (!Succeeded(s)) {
        // Returned as is, because the overload has already gone through Fail.
        return s;
    }
    if (type != nullptr) {
        *type = foundType;
    }
    const auto needed = static_cast<uint32_t>(data.size());
    if (buffer != nullptr && needed > size) {
        size = needed;
        return Fail(Status::MoreData);
    }
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (buffer != nullptr && needed > 0) {
        std::memcpy(buffer, data.data(), needed);
    }
    size = needed;
    return Status::Success;
}

Status RegistryKey::QueryValue(const std::u16string& name, ValueType& type,
                               std::vector<uint8_t>& data) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    // Read into locals so that the caller's type and data change only on success.
    ValueType foundType = ValueType::None;
    std::vector<uint8_t> found;
    const Status s = m_backend->QueryValue(m_id, name, foundType, found);
    if (Succeeded(s)) {
        type = foundType;
        data = std::move(found);
    }
    return Result(s);
}

Status RegistryKey::SetValue(const std::u16string& name, ValueType type, const void* data,
                             uint32_t size) {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    // Null is accepted with size 0, which stores an empty value.
    if (data == nullptr && size > 0) {
        return Fail(Status::InvalidParameter);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const std::vector<uint8_t> copy =
        size > 0 ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
    return Result(m_backend->SetValue(m_id, name, type, copy));
}

Status RegistryKey::SetString(const std::u16string& name, const std::u16string& text,
                              ValueType type) {
    // The terminating zero is stored too: "ab" takes 6 bytes. The type is passed on unchecked.
    const std::vector<uint8_t> bytes = EncodeRegString(text);
    return SetValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Status RegistryKey::SetDword(const std::u16string& name, uint32_t value) {
    // Low byte first whatever the machine's own order: 10 is stored as 0a 00 00 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(name, ValueType::Dword, bytes, sizeof bytes);
}

Status RegistryKey::DeleteValue(const std::u16string& name) {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    return Result(m_backend->DeleteValue(m_id, name));
}

Status RegistryKey::DeleteKey(const std::u16string& name) {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    // The same backend call as in DeleteTree; only the last argument differs.
    return Result(m_backend->DeleteKey(m_id, name, false));
}

Status RegistryKey::DeleteTree(const std::u16string& name) {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    return Result(m_backend->DeleteKey(m_id, name, true));
}

RegistryTransaction::~RegistryTransaction() {
    Rollback();
}

Status RegistryTransaction::Begin(const RegistryKey& key, RegistryTransaction& scope) {
    // A closed key is reported first, even when the scope is active as well. An active scope is
    // refused because taking a new backend would lose the transaction it must still end.
    if (!key.IsOpen() || scope.IsActive()) {
        return Fail(key.IsOpen() ? Status::InvalidParameter : Status::InvalidHandle);
    }
    const Status s = key.m_backend->BeginTransaction();
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // Set only after the begin succeeded, so a failed one leaves nothing to roll back. The scope
    // shares the backend and stays usable if the key is closed meanwhile.
    scope.m_backend = key.m_backend;
    return Status::Success;
}

Status RegistryTransaction::Commit() {
    if (!IsActive()) {
        return Fail(Status::InvalidHandle);
    }
    // The scope is inactive before the commit runs, so it is over whatever the result, and the
    // destructor does not roll back afterwards. The local pointer keeps the backend alive for the
    // call.
    const std::shared_ptr<RegistryBackend> backend = std::move(m_backend);
    m_backend.reset();
    return Result(backend->CommitTransaction());
}

// Does nothing without an active transaction, which lets the destructor call it after a commit.
void RegistryTransaction::Rollback() {
    if (IsActive()) {
        const std::shared_ptr<RegistryBackend> backend = std::move(m_backend);
        m_backend.reset();
        backend->RollbackTransaction();
    }
}

// UTF-16LE with a terminating zero: "A" gives 41 00 00 00 and an empty text 00 00.
std::vector<uint8_t> EncodeRegString(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

std::u16string DecodeRegString(const void* data, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const auto unit = [bytes](uint32_t i) {
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    // Measured first, so the text is made at its size in one allocation.
    uint32_t length = 0;
    // Ends at the first zero or at the end of the data, so a missing terminator is accepted. size
    // / 2 ignores an odd last byte: 5 bytes give at most two characters.
    while (length < size / 2 && unit(length) != 0) {
        ++length;
    }
    std::u16string text(length, u'\0');
    for (uint32_t i = 0; i < length; ++i) {
        text[i] = unit(i);
    }
    return text;
}

bool EncodeRegMultiString(const std::vector<std::u16string>& texts, std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    for (const std::u16string& text : texts) {
        // An empty text would read back as the end of the list, and a zero inside would split the
        // text in two.
        if (text.empty() || text.find(u'\0') != std::u16string::npos) {
            return false;
        }
        const std::vector<uint8_t> one = EncodeRegString(text);
        out.insert(out.end(), one.begin(), one.end());
    }
    // The empty text that ends the list: "a" and "b" give 61 00 00 00 62 00 00 00 00 00.
    out.push_back(0);
    out.push_back(0);
    bytes = std::move(out);
    return true;
}

std::vector<std::u16string> DecodeRegMultiString(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<std::u16string> texts;
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit != 0) {
            text.push_back(unit);
            continue;
        }
        // A zero with no text before it ends the list; whatever follows is ignored.
        if (text.empty()) {
            return texts;
        }
        texts.push_back(std::move(text));
        // A moved-from string has unspecified contents, so it is cleared before the next text is
        // gathered.
        text.clear();
    }
    // Keeps a last text that has no terminator.
    if (!text.empty()) {
        texts.push_back(std::move(text));
    }
    return texts;
}

} // namespace platform
