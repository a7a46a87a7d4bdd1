#pragma once

#include "platform/common/Status.h"
#include "platform/registry/RegistryTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One computer's registry as the layer reaches it: the local SQLite database,
// or a remote computer through the transport. Keys are named by ids; 0 is
// HKEY_LOCAL_MACHINE. The cursor arguments let an implementation continue an
// enumeration from where the previous index stopped.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;

    virtual Status OpenKey(int64_t parent, const std::u16string& path, int64_t& key) = 0;
    virtual Status CreateKey(int64_t parent, const std::u16string& path,
                             const std::u16string& keyClass, int64_t& key, bool& created) = 0;
    virtual void CloseKey(int64_t key) = 0;
    // Subkey `index` in upper-cased name order. `cursorIndex`/`cursorName`
    // come in as the last position handed out on this handle and go out as
    // the new one.
    virtual Status EnumKey(int64_t key, uint32_t index, uint32_t& cursorIndex,
                           std::u16string& cursorName, std::u16string& name) = 0;
    virtual Status EnumValue(int64_t key, uint32_t index, uint32_t& cursorIndex, int64_t& cursorId,
                             std::u16string& name) = 0;
    virtual Status QueryValue(int64_t key, const std::u16string& name, ValueType& type,
                              std::vector<uint8_t>& data) = 0;
    virtual Status SetValue(int64_t key, const std::u16string& name, ValueType type,
                            const std::vector<uint8_t>& data) = 0;
    virtual Status DeleteValue(int64_t key, const std::u16string& name) = 0;
    virtual Status DeleteKey(int64_t key, const std::u16string& name, bool tree) = 0;

    // A transaction scope (RegistryTransaction). Begin fails with
    // InvalidParameter inside a scope of the same thread, and that scope then
    // rolls back; NotSupported where the connection cannot hold one.
    virtual Status BeginTransaction() { return Status::NotSupported; }
    // Commits, or rolls back and fails when a write inside the scope failed.
    virtual Status CommitTransaction() { return Status::NotSupported; }
    virtual void RollbackTransaction() {}
    // The bulk reads of RegistryKey. These defaults make them of the calls
    // above, one at a time (what a backend without a bulk form offers);
    // a backend that can read them at once overrides them.
    virtual Status QueryValues(int64_t key, std::vector<RegValue>& values);
    // The scan ends with MoreData once the names (2 bytes a code unit) and
    // data of the keys found pass `maxBytes`.
    virtual Status ScanTree(int64_t key, uint32_t maxDepth, size_t maxBytes,
                            std::vector<RegTreeKey>& keys);
    virtual Status QueryValueName(int64_t key, const std::u16string& name, std::u16string& stored);
    // ScanTree handed over key by key; by default of the whole scan.
    virtual Status ScanTree(int64_t key, uint32_t maxDepth,
                            const std::function<void(const RegTreeKey&)>& visit);
    // RegistryKey::ScanSubkeys; by default of ScanTree to depth 1.
    virtual Status ScanSubkeys(int64_t key, RegSubkeyVisitor& visitor);
    // RegistryKey::ScanGrandchildren; NotSupported unless a backend overrides it.
    virtual Status ScanGrandchildren(int64_t, RegGrandchildVisitor&) {
        return Status::NotSupported;
    }
    // RegistryKey::Apply; NotSupported unless a backend overrides it.
    virtual Status Apply(int64_t key, const std::vector<RegSectionEdit>& sections);
};

// The local computer's database (opened once per process and shared).
Status OpenLocalRegistry(std::shared_ptr<RegistryBackend>& backend);

class RegistryKey;
// HKEY_LOCAL_MACHINE of the registry below `root`, creating the database (mode
// 0660, owned by the first existing administrators group) when it is missing.
Status OpenRootRegistry(const std::string& root, RegistryKey& hive);

// Opens the registry of the computer a name resolves to. The remote layer sets
// it before main, since it knows which names are this computer's and how to
// reach the others; the registry itself only knows "" and "." as local.
using ComputerRegistryOpener = Status (*)(const std::u16string& computer,
                                          std::shared_ptr<RegistryBackend>& backend);
void SetComputerRegistryOpener(ComputerRegistryOpener opener);

} // namespace platform
