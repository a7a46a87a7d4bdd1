// Root::Initialise: a new computer's root and the base tree of its registry.
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBackend.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

namespace platform {

namespace {

// The base tree every computer has. ComputerName is only written when absent,
// so initialising an existing root does not rename the computer.
Status CreateBaseTree(const std::string& root, const std::u16string& computerName) {
    RegistryKey hive;
    Status s = OpenRootRegistry(root, hive);
    if (!Succeeded(s)) {
        return s;
    }
    const char16_t* kBaseKeys[] = {
        u"SYSTEM\\CurrentControlSet\\Services",
        u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
        u"SOFTWARE",
    };
    for (const char16_t* path : kBaseKeys) {
        RegistryKey key;
        s = hive.Create(path, u"REG_SZ", key);
        if (!Succeeded(s)) {
            return s;
        }
    }
    RegistryKey nameKey;
    s = hive.Create(u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"REG_SZ",
                    nameKey);
    if (!Succeeded(s)) {
        return s;
    }
    uint32_t size = 0;
    if (nameKey.QueryValue(u"ComputerName", nullptr, nullptr, size) == Status::NotFound) {
        s = nameKey.SetString(u"ComputerName",
                              computerName.empty() ? HostNameInCapitals() : computerName);
    }
    return s;
}

} // namespace

Status Root::Initialise(const std::string& path, const std::u16string& computerName) {
    Status s = CreateRootFiles(path);
    if (Succeeded(s)) {
        s = CreateBaseTree(path, computerName);
    }
    return Succeeded(s) ? s : Fail(s);
}

} // namespace platform
