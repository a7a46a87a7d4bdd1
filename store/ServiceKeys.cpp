/*
 * Reads and changes the service's settings in a computer's registry: the service key itself, event
 * logging and the Allow list, whose entries are value names with meaningless content. It also
 * looks up the local computer's name. Functions given a computer connect to its registry first,
 * then open or create the key they need, and report most failures through ShowErrorCode with a
 * code for the step. Results follow two conventions: the questions and the name lookup give 1 for
 * yes or success and 0 otherwise, while the functions that change something give 0 for success and
 * 1 for failure.
 */
#include "store/ServiceKeys.h"

#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "store/StoreMessage.h"

#include <cstdlib>
#include <vector>

using platform::RegistryKey;
using platform::Succeeded;

// Fetches the spelling the key holds for `name` and compares it exactly: with "WWW-Data" stored,
// asking for "www-data" gives false. `failure` is written only for errors other than NotFound, so
// the caller must set it to a success value beforehand to tell "no" from "could not tell".
bool IsValueNamedExactly(const platform::RegistryKey& key, const std::u16string& name,
                         platform::Status* failure) {
    std::u16string stored;
    const platform::Status s = key.QueryValueName(name, stored);
    if (!Succeeded(s)) {
        if (failure != nullptr && s != platform::Status::NotFound)
            *failure = s;
        return false;
    }
    // A longer name would not fit the platform's name buffer of 256.
    return stored.size() <= 255 && stored == name;
}

// Joins two draws because rand() need not give more than 15 bits at a time: 0x1234 and 0x5678 make
// 0x12345678.
uint32_t MakeMarkerContent() {
    // Only the value's name is ever read; the content just has to be there.
    uint32_t high = static_cast<uint32_t>(std::rand()) & 0xFFFFu;
    uint32_t low = static_cast<uint32_t>(std::rand()) & 0xFFFFu;
    return (high << 16) | low;
}

int IsServiceInstalled(const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0001");
        return 0;
    }
    RegistryKey service;
    if (Succeeded(hive.Open(ServiceKey, service)))
        return 1;
    // A key we may not open with full access counts as not installed.
    ShowWarning(u"The kelvand 2.0 service has not been installed on:\n\n" + std::u16string(u"\t") +
                computer + u"\n\n" + u"Please install the kelvand service on the specified\n" +
                u"computer before attempting to use this program.");
    return 0;
}

// A result of 0 can mean the stored setting or a failure. A value that cannot be read gives 0
// without a message, unlike the two steps before it.
uint32_t GetEventLogging(const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0043");
        return 0;
    }
    RegistryKey service;
    if (!Succeeded(hive.Create(ServiceKey, StoreKeyClass, service))) {
        ShowErrorCode(u"RS0044");
        return 0;
    }
    // Zeroed first, so that a value shorter than four bytes reads as if padded: a single 01 gives
    // 1.
    uint8_t buffer[4] = {};
    uint32_t size = sizeof(buffer);
    if (!Succeeded(service.QueryValue(EventLoggingValue, nullptr, buffer, size)))
        return 0;
    return uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8 | uint32_t(buffer[2]) << 16 |
           uint32_t(buffer[3]) << 24;
}

int SetEventLogging(const std::u16string& computer, uint32_t value) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0040");
        return 1;
    }
    RegistryKey service;
    if (!Succeeded(hive.Create(ServiceKey, StoreKeyClass, service))) {
        ShowErrorCode(u"RS0041");
        return 1;
    }
    if (!Succeeded(service.SetDword(EventLoggingValue, value))) {
        ShowErrorCode(u"RS0042");
        return 1;
    }
    return 0;
}

int IsAccountAllowed(const std::u16string& account, const std::u16string& computer,
                     platform::Status* failure) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0007");
        return 0;
    }
    RegistryKey allow;
    if (const platform::Status s = hive.Open(AllowKey, allow); !Succeeded(s)) {
        // A missing Allow key is an answer, nobody is allowed, so it is not passed on as a
        // failure, though the message below is still shown.
        if (failure != nullptr && s != platform::Status::NotFound)
            *failure = s;
        ShowErrorCode(u"RS0008");
        return 0;
    }
    // The registry finds names ignoring case; an account is allowed only by
    // a value spelled exactly as its name. Names are unique ignoring case,
    // so the one value found is the only one that could be.
    return IsValueNamedExactly(allow, account, failure) ? 1 : 0;
}

int AddAllowedAccount(const std::u16string& account, const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0034");
        return 1;
    }
    // The overload taking a hive does the work, so a caller already connected can use it directly
    // without a second connection.
    return AddAllowedAccount(hive, account);
}

int AddAllowedAccount(const RegistryKey& hive, const std::u16string& account) {
    RegistryKey allow;
    if (!Succeeded(hive.Open(AllowKey, allow))) {
        ShowErrorCode(u"RS0035");
        return 1;
    }
    uint32_t content = MakeMarkerContent();
    if (!Succeeded(allow.SetValue(account, platform::ValueType::Binary, &content, 4))) {
        ShowErrorCode(u"RS0036");
        return 1;
    }
    return 0;
}

int RemoveAllowedAccount(const std::u16string& account, const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0037");
        return 1;
    }
    return RemoveAllowedAccount(hive, account);
}

int RemoveAllowedAccount(const RegistryKey& hive, const std::u16string& account) {
    RegistryKey allow;
    if (!Succeeded(hive.Open(AllowKey, allow))) {
        ShowErrorCode(u"RS0038");
        return 1;
    }
    // Every failure is treated alike here, with no exception for NotFound.
    if (!Succeeded(allow.DeleteValue(account))) {
        ShowErrorCode(u"RS0039");
        return 1;
    }
    return 0;
}

// Asks twice: once with no buffer to learn the size, then for the data. `text` is changed only on
// success.
int GetLocalComputerName(std::u16string& text) {
    RegistryKey hive;
    RegistryKey key;
    if (!Succeeded(RegistryKey::Connect(u"", hive)) ||
        !Succeeded(hive.Open(ComputerNameKey, key))) {
        ShowErrorCode(u"RS0009");
        return 0;
    }
    uint32_t size = 0;
    if (!Succeeded(key.QueryValue(ComputerNameValue, nullptr, nullptr, size))) {
        ShowErrorCode(u"RS0010");
        return 0;
    }
    // At least one byte, so that data() is not null: a null buffer is how the call above asks for
    // the size alone.
    std::vector<uint8_t> buffer(size == 0 ? 1 : size);
    if (!Succeeded(key.QueryValue(ComputerNameValue, nullptr, buffer.data(), size))) {
        ShowErrorCode(u"RS0010");
        return 0;
    }
    text = platform::DecodeRegString(buffer.data(), size);
    return 1;
}
