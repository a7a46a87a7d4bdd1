#include "platform/remote/Computer.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBackend.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <mutex>

namespace platform {

namespace {

constexpr const char16_t* kComputerNameKey =
    u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

std::mutex g_nameMutex;
std::string g_nameRoot;      // the root whose name is cached; guarded by g_nameMutex
std::u16string g_cachedName; // guarded by g_nameMutex

// Reads ComputerName straight from the local database: Connect itself asks
// whether a name is local, so it cannot be used here.
bool ReadRegisteredName(std::u16string& name) {
    std::shared_ptr<RegistryBackend> backend;
    if (!Succeeded(OpenLocalRegistry(backend))) {
        return false;
    }
    RegistryKey hive(std::move(backend), 0);
    RegistryKey key;
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    if (!Succeeded(hive.Open(kComputerNameKey, key)) ||
        !Succeeded(key.QueryValue(u"ComputerName", type, data)) ||
        (type != ValueType::String && type != ValueType::ExpandString)) {
        return false;
    }
    name = DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
    return !name.empty();
}

} // namespace

std::u16string BareComputerName(const std::u16string& name) {
    const size_t start = name.find_first_not_of(u'\\');
    return start == std::u16string::npos ? std::u16string() : name.substr(start);
}

bool IsLocalComputer(const std::u16string& name) {
    const std::u16string bare = BareComputerName(name);
    return bare.empty() || bare == u"." || EqualsNoCase(bare, LocalComputerName());
}

std::u16string LocalComputerName() {
    const std::string root = Root::Path();
    {
        std::lock_guard lock(g_nameMutex);
        if (!g_cachedName.empty() && g_nameRoot == root) {
            return g_cachedName;
        }
    }
    std::u16string name;
    if (!ReadRegisteredName(name)) {
        // Not cached: the root may be initialised later in this process.
        return HostNameInCapitals();
    }
    std::lock_guard lock(g_nameMutex);
    g_nameRoot = root;
    g_cachedName = name;
    return name;
}

} // namespace platform
