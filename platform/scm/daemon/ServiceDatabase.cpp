/*
 * Stores service registrations as registry values and turns the registry's results into the
 * manager's own statuses. Nothing is cached: each call opens its keys afresh through the hive that
 * Open connects, so Open has to come first. Lookups, removal and marking go through
 * OpenServiceKey, which refuses bad names and reports a missing key as ServiceDoesNotExist.
 * Whether a key counts as a registration hangs on ImagePath alone, and the order in which Create
 * writes and Remove deletes follows from that. Read and List fill their output only on success.
 */
#include "platform/scm/daemon/ServiceDatabase.h"

#include "platform/common/Text.h"
#include "platform/scm/ScmProtocol.h"

namespace platform::scm {

namespace {

const std::u16string ServicesPath = u"SYSTEM\\CurrentControlSet\\Services";
const std::u16string LocalSystemAccount = u"LocalSystem";

// The values that make a registration. ImagePath is written last and removed
// first, so that a registration cut short is no registration at all.
const char16_t* const RegistrationValues[] = {
    u"ImagePath", u"Type", u"Start", u"ErrorControl", u"DisplayName", u"ObjectName", u"DeleteFlag"};

// The values of a registration. A value that is missing or not of the type
// the manager expects reads as its default; any other failure (a damaged
// database, above all) is the caller's, so that it reaches the client
// instead of reading as a service that does not exist.
Status ReadDword(const RegistryKey& key, const std::u16string& name, uint32_t fallback,
                 uint32_t& value) {
    // Type and size must both fit: a Dword of 4 bytes is taken, while a longer value (MoreData), a
    // shorter one or a text gives the fallback and still counts as success.
    uint32_t read = 0;
    uint32_t size = sizeof read;
    ValueType type = ValueType::None;
    const Status s = key.QueryValue(name, &type, &read, size);
    if (!Succeeded(s) && s != Status::NotFound && s != Status::MoreData) {
        return s;
    }
    value = Succeeded(s) && type == ValueType::Dword && size == sizeof read ? read : fallback;
    return Status::Success;
}

// NotFound when the value is missing or not text.
Status ReadText(const RegistryKey& key, const std::u16string& name, std::u16string& text) {
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    const Status s = key.QueryValue(name, type, data);
    if (!Succeeded(s)) {
        return s;
    }
    if (type != ValueType::String && type != ValueType::ExpandString) {
        return Status::NotFound;
    }
    text = DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
    return Status::Success;
}

// Only NotFound turns into the fallback, and the reader above uses that status for a value of the
// wrong type too. Other failures pass through unchanged.
Status ReadText(const RegistryKey& key, const std::u16string& name, const std::u16string& fallback,
                std::u16string& text) {
    const Status s = ReadText(key, name, text);
    if (s == Status::NotFound) {
        text = fallback;
        return Status::Success;
    }
    return s;
}

// Asks for the first subkey and the first value. A failure other than NoMoreItems counts as not
// empty, so Remove keeps a key it could not look into.
bool IsEmptyKey(const RegistryKey& key) {
    std::u16string name;
    return key.EnumKey(0, name, 0xFFFF) == Status::NoMoreItems &&
           key.EnumValue(0, name, 0xFFFF) == Status::NoMoreItems;
}

} // namespace

Status ServiceDatabase::Open(ServiceDatabase& database) {
    return RegistryKey::Connect(u"", database.m_hive);
}

// The length is counted in UTF-16 units, so a character outside the basic plane uses two of them.
// A name such as "a/b" fails at the slash.
bool ServiceDatabase::IsValidName(const std::u16string& name) {
    if (name.empty() || name.size() > MaxServiceNameUnits || name == u"." || name == u"..") {
        return false;
    }
    for (char16_t c : name) {
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\') {
            return false;
        }
    }
    return true;
}

Status ServiceDatabase::OpenServiceKey(const std::u16string& name, RegistryKey& key) const {
    if (!IsValidName(name)) {
        return Status::ServiceDoesNotExist;
    }
    Status status = m_hive.Open(ServicesPath + u"\\" + name, key);
    // Only NotFound is translated. A damaged registry keeps its own status, so callers can tell it
    // from a service that is not there.
    return Succeeded(status) || status != Status::NotFound ? status : Status::ServiceDoesNotExist;
}

Status ServiceDatabase::Create(const ServiceConfig& config) {
    bool created = false;
    RegistryKey key;
    Status status = m_hive.Create(ServicesPath + u"\\" + config.name, u"", key, &created);
    if (!Succeeded(status)) {
        return status;
    }
    std::u16string existing;
    // A key that already existed may hold nothing but the service's own data. It is taken over
    // unless it has an ImagePath.
    if (!created && Succeeded(ReadText(key, u"ImagePath", existing))) {
        return Status::ServiceExists;
    }
    const std::u16string account =
        config.accountName.empty() ? LocalSystemAccount : config.accountName;
    const std::u16string display = config.displayName.empty() ? config.name : config.displayName;
    // A braced list is evaluated from left to right, which is what puts ImagePath last. All six
    // writes have been tried before the first status is looked at, so after an early failure
    // ImagePath may be there already and Remove has to take it out again.
    for (Status s :
         {key.SetDword(u"Type", config.serviceType), key.SetDword(u"Start", config.startType),
          key.SetDword(u"ErrorControl", config.errorControl),
          key.SetString(u"DisplayName", display), key.SetString(u"ObjectName", account),
          key.SetString(u"ImagePath", config.binaryPath, ValueType::ExpandString)}) {
        if (!Succeeded(s)) {
            Remove(config.name);
            return s;
        }
    }
    return Status::Success;
}

Status ServiceDatabase::Read(const std::u16string& name, ServiceConfig& config) const {
    RegistryKey key;
    Status status = OpenServiceKey(name, key);
    if (!Succeeded(status)) {
        return status;
    }
    ServiceConfig read;
    // This is the overload without a fallback: a key without ImagePath is no registration, so its
    // absence must not be papered over with a default.
    status = ReadText(key, u"ImagePath", read.binaryPath);
    if (!Succeeded(status)) {
        return status == Status::NotFound ? Status::ServiceDoesNotExist : status;
    }
    // The key's own spelling of the name: the service's programs and its log
    // file use it as it was registered.
    read.name = name;
    RegistryKey services;
    if (Succeeded(status = m_hive.Open(ServicesPath, services))) {
        std::u16string subkey;
        for (uint32_t i = 0; Succeeded(status = services.EnumKey(i, subkey, 0xFFFF)); ++i) {
            // The lookup ignores case, so a request for "SPOOLER" finds a key registered as
            // "Spooler" and the result carries the latter.
            if (EqualsNoCase(subkey, name)) {
                read.name = subkey;
                break;
            }
        }
    }
    // A match leaves the loop with Success, and running out of keys leaves NoMoreItems, in which
    // case the caller's spelling stays.
    if (!Succeeded(status) && status != Status::NoMoreItems) {
        return status;
    }
    // The display name falls back to read.name, so the spelling must be settled before this point.
    for (Status s : {ReadDword(key, u"Type", ServiceOwnProcess, read.serviceType),
                     ReadDword(key, u"Start", StartDemand, read.startType),
                     ReadDword(key, u"ErrorControl", ErrorNormal, read.errorControl),
                     ReadText(key, u"DisplayName", read.name, read.displayName),
                     ReadText(key, u"ObjectName", LocalSystemAccount, read.accountName)}) {
        if (!Succeeded(s)) {
            return s;
        }
    }
    // The result was built in a local, so the caller's config is untouched on each failure above.
    config = std::move(read);
    return Status::Success;
}

Status ServiceDatabase::Exists(const std::u16string& name) const {
    RegistryKey key;
    std::u16string path;
    Status status = OpenServiceKey(name, key);
    if (Succeeded(status)) {
        status = ReadText(key, u"ImagePath", path);
    }
    return status == Status::NotFound ? Status::ServiceDoesNotExist : status;
}

Status ServiceDatabase::Remove(const std::u16string& name) {
    RegistryKey key;
    Status status = OpenServiceKey(name, key);
    if (!Succeeded(status)) {
        return status;
    }
    // ImagePath goes first, so a failure later in the loop leaves leftovers but no registration.
    // Values already missing are accepted, which lets a removal that was cut short be run again.
    for (const char16_t* value : RegistrationValues) {
        Status deleted = key.DeleteValue(value);
        if (!Succeeded(deleted) && deleted != Status::NotFound) {
            return deleted;
        }
    }
    if (IsEmptyKey(key)) {
        // The handle is closed before the key is deleted through its parent. The registration is
        // gone by now, so the outcome of this step does not change the result.
        key.Close();
        RegistryKey services;
        if (Succeeded(m_hive.Open(ServicesPath, services))) {
            services.DeleteKey(name);
        }
    }
    return Status::Success;
}

Status ServiceDatabase::MarkForDelete(const std::u16string& name) {
    RegistryKey key;
    Status status = OpenServiceKey(name, key);
    // DeleteFlag is one of RegistrationValues, so Remove clears the mark together with the
    // registration.
    return Succeeded(status) ? key.SetDword(u"DeleteFlag", 1) : status;
}

bool ServiceDatabase::IsMarkedForDelete(const std::u16string& name) const {
    RegistryKey key;
    uint32_t flag = 0;
    // A missing flag, a missing service and a failed read all count as not marked.
    return Succeeded(OpenServiceKey(name, key)) &&
           Succeeded(ReadDword(key, u"DeleteFlag", 0, flag)) && flag != 0;
}

Status ServiceDatabase::List(std::vector<ServiceConfig>& services) const {
    RegistryKey key;
    Status status = m_hive.Open(ServicesPath, key);
    // Before the first service is created the parent key may not exist, which is an empty list and
    // no error.
    if (status == Status::NotFound) {
        services.clear();
        return Status::Success;
    }
    if (!Succeeded(status)) {
        return status;
    }
    std::vector<ServiceConfig> found;
    std::u16string name;
    for (uint32_t i = 0; Succeeded(status = key.EnumKey(i, name, 0xFFFF)); ++i) {
        ServiceConfig config;
        // Keys without ImagePath come back as ServiceDoesNotExist and are passed over. Another
        // failure ends the listing, so a partial list is not mistaken for the whole.
        const Status read = Read(name, config);
        if (Succeeded(read)) {
            found.push_back(std::move(config));
        } else if (read != Status::ServiceDoesNotExist) {
            return read;
        }
    }
    if (status != Status::NoMoreItems) {
        return status;
    }
    services = std::move(found);
    return Status::Success;
}

} // namespace platform::scm
