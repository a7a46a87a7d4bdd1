#pragma once

#include "platform/common/Status.h"
#include "platform/registry/RegistryTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class RegistryBackend;

// An open registry key of one computer, or a connection to its
// HKEY_LOCAL_MACHINE. Closing is the destructor's, so a key is released on
// every path. Movable, not copyable. Every operation is atomic on its own;
// only a RegistryTransaction makes several calls one.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // HKEY_LOCAL_MACHINE of a computer: an empty name or the local computer's
    // own name (any letter case, leading backslashes ignored) opens the local
    // database; any other name goes through the remote transport. Unreachable
    // when the computer cannot be reached, AccessDenied when it refuses.
    static Status Connect(const std::u16string& computer, RegistryKey& hive);

    bool IsOpen() const { return m_backend != nullptr; }
    void Close();

    // Opens an existing key below this one (backslash-separated path, found
    // ignoring case). NotFound when missing.
    Status Open(const std::u16string& path, RegistryKey& key) const;
    // Creates the key and any missing keys on its path with the class text,
    // or opens it unchanged. `created` tells which, when given.
    Status Create(const std::u16string& path, const std::u16string& keyClass, RegistryKey& key,
                  bool* created = nullptr) const;

    // Subkeys in order of their upper-cased names, values in creation order.
    // NoMoreItems after the last. Fast for increasing indexes (no O(n) per call).
    // MoreData when the name is longer than maxChars characters (the
    // platform's name buffer, terminating zero excluded).
    Status EnumKey(uint32_t index, std::u16string& name, uint32_t maxChars = 255) const;
    Status EnumValue(uint32_t index, std::u16string& name, uint32_t maxChars = 255) const;

    // The platform's query: with buffer null, size receives the data size;
    // with a buffer of `size` bytes, the data is copied and size set to its
    // length, or MoreData (size set to the length needed, buffer unchanged)
    // when it does not fit. NotFound when the value is missing.
    Status QueryValue(const std::u16string& name, ValueType* type, void* buffer,
                      uint32_t& size) const;
    // The whole value at once.
    Status QueryValue(const std::u16string& name, ValueType& type,
                      std::vector<uint8_t>& data) const;

    // Every value of the key in creation order, read at one moment: the same
    // as EnumValue and QueryValue for each, without the calls in between.
    Status QueryValues(std::vector<RegValue>& values) const;
    // The keys below this one down to `maxDepth` levels, each followed by
    // its subkeys (pre-order), siblings in enumeration order, each with its
    // values; read at one moment, as EnumKey, Open and QueryValues of each
    // would find them without writes in between.
    Status ScanTree(uint32_t maxDepth, std::vector<RegTreeKey>& keys) const;
    // The same scan handed to `visit` one key at a time, which spares
    // holding the whole subtree; the key it gets is valid for that call
    // only. `visit` must not call the registry.
    Status ScanTree(uint32_t maxDepth, const std::function<void(const RegTreeKey&)>& visit) const;
    // The subkeys of this key with their values, read at one moment and
    // handed to `visitor` as the database yields them, without a copy of
    // each name and value: the fastest way to read a large key whole.
    Status ScanSubkeys(RegSubkeyVisitor& visitor) const;
    // ScanSubkeys of every subkey of this key, all read at one moment and in
    // one pass where the database allows it. NotSupported where the backend
    // has no such read (a bridge): read each subkey then.
    Status ScanGrandchildren(RegGrandchildVisitor& visitor) const;
    // The name of the value found for `name` (ignoring case), as it was
    // first written: one lookup instead of enumerating every name. NotFound
    // when the key has no such value.
    Status QueryValueName(const std::u16string& name, std::u16string& stored) const;

    // Applies the sections in order as one transaction: all of them, or
    // (on any failure) none. NotSupported where the registry cannot.
    Status Apply(const std::vector<RegSectionEdit>& sections);

    // Replaces or creates a value with exactly these bytes.
    Status SetValue(const std::u16string& name, ValueType type, const void* data, uint32_t size);
    Status SetString(const std::u16string& name, const std::u16string& text,
                     ValueType type = ValueType::String);
    Status SetDword(const std::u16string& name, uint32_t value);

    Status DeleteValue(const std::u16string& name);
    // Deletes a subkey that has no subkeys. AccessDenied when it has some.
    Status DeleteKey(const std::u16string& name);
    // Deletes a subkey with everything below it.
    Status DeleteTree(const std::u16string& name);

    friend class RegistryTransaction;

    // The backend and the key's identity within it (for the layer's own use).
    RegistryKey(std::shared_ptr<RegistryBackend> backend, int64_t id);
    RegistryBackend* Backend() const { return m_backend.get(); }
    int64_t Id() const { return m_id; }

private:
    std::shared_ptr<RegistryBackend> m_backend;       // the computer's database or transport
    int64_t m_id = 0;                                 // the key within it; 0 for the hive root
    mutable uint32_t m_keyCursorIndex = UINT32_MAX;   // last subkey index handed out
    mutable std::u16string m_keyCursorName;           // its upper-cased name
    mutable uint32_t m_valueCursorIndex = UINT32_MAX; // last value index handed out
    mutable int64_t m_valueCursorId = 0;              // its creation order
};

// A transaction scope on one registry connection: the writes that the thread
// makes through keys of that connection until Commit take effect together,
// or not at all. A scope that ends without Commit rolls back, and so does
// one in which a write failed or a second scope was begun (the nested Begin
// fails with InvalidParameter). Other threads' calls on the connection wait
// until the scope ends. On another computer the scope's writes go to its
// bridge as one request at Commit: until then they only queue (each returns
// Success), keys created inside the scope serve only within it, and reads
// see the registry as it was before the scope; a bridge too old for that
// refuses Begin with NotSupported.
class RegistryTransaction {
public:
    RegistryTransaction() = default;
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // Begins a scope on the connection of `key` (any key of it, or the hive).
    static Status Begin(const RegistryKey& key, RegistryTransaction& scope);
    Status Commit();
    void Rollback();
    bool IsActive() const { return m_backend != nullptr; }

private:
    std::shared_ptr<RegistryBackend> m_backend; // while the scope is open
};
// Lets the local registry's connection drop the database pages it keeps for
// later reads: a program that has read much and now rests calls it.
void ReleaseRegistryMemory();

// Text helpers for the two text types: the bytes with the terminating zero.
std::vector<uint8_t> EncodeRegString(const std::u16string& text);
// The text up to its first zero (or all of it).
std::u16string DecodeRegString(const void* data, uint32_t size);
// REG_MULTI_SZ: each text with its zero, then the closing zero. A text that
// is empty or holds a zero cannot be told apart from the end: false, and
// `bytes` is unchanged. No texts at all are two zero bytes.
bool EncodeRegMultiString(const std::vector<std::u16string>& texts, std::vector<uint8_t>& bytes);
// The texts up to the first empty one or the end of the data; a last text
// without its zero still counts, an odd last byte does not.
std::vector<std::u16string> DecodeRegMultiString(const void* data, size_t size);

} // namespace platform
