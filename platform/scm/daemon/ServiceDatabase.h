#pragma once

#include "platform/registry/Registry.h"
#include "platform/scm/ServiceControl.h"

#include <string>
#include <vector>

namespace platform::scm {

// The registrations of the computer's services, kept as the platform keeps
// them: values of SYSTEM\CurrentControlSet\Services\<name>. A key is a
// registration while it holds an ImagePath; other keys there (the service's
// own data, the event log's) are left alone.
class ServiceDatabase {
public:
    // Connects to this computer's registry.
    static Status Open(ServiceDatabase& database);

    // A name the manager accepts: 1 to 256 characters, no slash, backslash
    // or control character, and not "." or "..", so that it is also a safe
    // file name for the service's log.
    static bool IsValidName(const std::u16string& name);

    // ServiceExists when the key already holds a registration. The key may
    // exist with subkeys of the service's own.
    Status Create(const ServiceConfig& config);
    // The registration with the key's own spelling of the name;
    // ServiceDoesNotExist when there is none; the registry's own failure
    // (RegistryCorrupt, ...) when it cannot tell.
    Status Read(const std::u16string& name, ServiceConfig& config) const;
    // Success, ServiceDoesNotExist, or the registry's failure.
    Status Exists(const std::u16string& name) const;
    // Removes the registration's values; the key goes too when nothing else
    // is left in it.
    Status Remove(const std::u16string& name);
    // Notes in the registration that it goes once the service has stopped,
    // so that a restarted manager still removes it.
    Status MarkForDelete(const std::u16string& name);
    bool IsMarkedForDelete(const std::u16string& name) const;
    // Every registration, in the registry's order.
    Status List(std::vector<ServiceConfig>& services) const;

private:
    Status OpenServiceKey(const std::u16string& name, RegistryKey& key) const;

    RegistryKey m_hive; // HKEY_LOCAL_MACHINE of this computer
};

} // namespace platform::scm
