#include "store/EntryRegistry.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "store/AccountNames.h"
#include "store/EntryCommand.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"

#include <string>
#include <vector>

using platform::RegistryKey;
using platform::RegistryTransaction;
using platform::Status;
using platform::Succeeded;
using platform::ValueType;

namespace {

// MarkAccountEntries on a connection made already (RS0027, RS0028).
int MarkOn(const RegistryKey& hive, const std::u16string& account);

std::u16string DecimalText(uint32_t number) {
    std::u16string text;
    for (char c : std::to_string(number))
        text.push_back(static_cast<char16_t>(c));
    return text;
}

std::u16string AccountKeyPath(const std::u16string& account) {
    return std::u16string(EntriesKey) + u'\\' + account;
}

// The target as the user knows it, for messages.
std::u16string ComputerLabel(const std::u16string& computer) {
    return computer.empty() ? std::u16string(u"this computer") : computer;
}

// Reads the PasswordKey value of a connected computer.
bool ReadPublicKey(const RegistryKey& hive, PasswordPublicKey& key) {
    RegistryKey service;
    if (!Succeeded(hive.Open(ServiceKey, service)))
        return false;
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    if (!Succeeded(service.QueryValue(PasswordKeyValue, type, data)) || data.size() != key.size())
        return false;
    std::copy(data.begin(), data.end(), key.begin());
    return true;
}

// The form in which `password` is stored on the connected computer, or
// false after telling the user why it cannot be stored. Nothing is ever
// stored in the clear.
bool MakeStoredPassword(const RegistryKey& hive, const std::u16string& computer,
                        const std::u16string& password, uint32_t passwordSealed,
                        std::u16string& stored) {
    if (password.empty()) {
        stored.clear();
        return true;
    }
    PasswordPublicKey key;
    if (!ReadPublicKey(hive, key)) {
        ShowWarning(u"The password of this entry cannot be stored safely: the kelvand service on " +
                    ComputerLabel(computer) +
                    u" has no password key.\n\nPlease start or re-install the kelvand service on "
                    u"that computer, then save the entry again.");
        return false;
    }
    if (passwordSealed != 0) {
        // A sealed password can only be carried over unchanged to the
        // computer whose key it was sealed for.
        if (!IsSealedFor(password, key)) {
            ShowWarning(u"The stored password of this entry cannot be used on " +
                        ComputerLabel(computer) + u".\n\nPlease type the password again.");
            return false;
        }
        stored = password;
        return true;
    }
    stored = password;
    if (ScramblePassword(stored, key) != 0) {
        stored.clear();
        ShowWarning(u"The password of this entry could not be sealed and has not been stored.");
        return false;
    }
    return true;
}

// The names of the values the entry's key holds now, none when it is not
// there. Read outside the write scope: remotely, a key the scope opens
// serves only the scope's writes.
std::vector<std::u16string> StoredValueNames(const RegistryKey& hive,
                                             const std::u16string& entryPath) {
    std::vector<std::u16string> names;
    RegistryKey key;
    std::vector<platform::RegValue> values;
    if (!Succeeded(hive.Open(entryPath, key)) || !Succeeded(key.QueryValues(values)))
        return names;
    for (platform::RegValue& value : values)
        names.push_back(std::move(value.name));
    return names;
}

} // namespace

namespace {

// WriteEntry on a connection made already; `ownScope`: in a scope of its
// own, else in the caller's (if any).
int WriteEntryOn(const RegistryKey& hive, bool ownScope, const std::u16string& account,
                 uint32_t entryNumber, const std::u16string& cmdString, const uint8_t (&dom)[4],
                 const uint8_t (&dow)[1], const uint8_t (&hour)[3], const uint8_t (&minute)[8],
                 const uint8_t (&month)[2], uint32_t enabled, const std::u16string& computer,
                 uint32_t impersonate, const std::u16string& userName, const std::u16string& domain,
                 const std::u16string& password, uint32_t passwordSealed, uint32_t priority,
                 uint32_t interact, const EntryValues* values) {
    size_t at = 0;
    if (const std::string fault = CommandFault(cmdString, at); !fault.empty()) {
        ShowWarning(u"The entry has not been stored: " + platform::FromUtf8(fault) + u".");
        return 1;
    }
    // The registry finds the account's key and marker ignoring letter case:
    // a twin's would be overwritten.
    if (const std::u16string twin = StoredCaseTwin(hive, account); !twin.empty()) {
        ShowWarning(CaseTwinWarning(account, twin) +
                    u".\n\nThe entry has not been stored: rename one of the two accounts first.");
        return 1;
    }
    const std::u16string entryPath = AccountKeyPath(account) + u'\\' + DecimalText(entryNumber);
    const std::vector<std::u16string> stored = values != nullptr && IsSingleKeyName(account)
                                                   ? StoredValueNames(hive, entryPath)
                                                   : std::vector<std::u16string>();
    // Sealing comes before any key or value is written, so a refused
    // password leaves the registry as it was.
    std::u16string storedPassword;
    if (!MakeStoredPassword(hive, computer, password, passwordSealed, storedPassword))
        return 1;

    // The thirteen values and the marker land together or not at all: an
    // entry cut short by a crash or a failure would end every reader in
    // FailInvalidRegistry. Only a bridge too old for scopes writes them one
    // by one, as before.
    RegistryTransaction scope;
    const Status began = ownScope ? RegistryTransaction::Begin(hive, scope) : Status::Success;
    if (!Succeeded(began) && began != Status::NotSupported) {
        ShowErrorCode(u"RS0016");
        return 1;
    }
    RegistryKey accountKey;
    if (!IsSingleKeyName(account) ||
        !Succeeded(hive.Create(AccountKeyPath(account), StoreKeyClass, accountKey))) {
        ShowErrorCode(u"RS0017");
        return 1;
    }
    RegistryKey entryKey;
    if (!Succeeded(accountKey.Create(DecimalText(entryNumber), StoreKeyClass, entryKey))) {
        ShowErrorCode(u"RS0018");
        return 1;
    }

    // Each value is set only after the one before it succeeded; a failure
    // ends the scope unfinished, which takes back what was written.
    auto text = [&](const char16_t* name, const std::u16string& value) {
        return entryKey.SetString(name, value);
    };
    auto binary = [&](const char16_t* name, const uint8_t* data, uint32_t size) {
        return entryKey.SetValue(name, ValueType::Binary, data, size);
    };
    auto dword = [&](const char16_t* name, uint32_t value) {
        return entryKey.SetDword(name, value);
    };

    if (!Succeeded(text(u"CmdString", cmdString))) {
        ShowErrorCode(u"RS0019");
        return 1;
    }
    if (!Succeeded(binary(u"DOM", dom, 4))) {
        ShowErrorCode(u"RS0020");
        return 1;
    }
    if (!Succeeded(binary(u"DOW", dow, 1))) {
        ShowErrorCode(u"RS0021");
        return 1;
    }
    if (!Succeeded(binary(u"Hour", hour, 3))) {
        ShowErrorCode(u"RS0022");
        return 1;
    }
    if (!Succeeded(binary(u"Minute", minute, 8))) {
        ShowErrorCode(u"RS0023");
        return 1;
    }
    if (!Succeeded(binary(u"Month", month, 2))) {
        ShowErrorCode(u"RS0024");
        return 1;
    }
    if (!Succeeded(dword(u"Enabled", enabled))) {
        ShowErrorCode(u"RS0025");
        return 1;
    }
    if (!Succeeded(dword(u"Impersonate", impersonate))) {
        ShowErrorCode(u"RS0026");
        return 1;
    }
    if (!Succeeded(text(u"UserName", userName))) {
        ShowErrorCode(u"RS0027");
        return 1;
    }
    if (!Succeeded(text(u"Domain", domain))) {
        ShowErrorCode(u"RS0028");
        return 1;
    }
    if (!Succeeded(text(u"Password", storedPassword))) {
        ShowErrorCode(u"RS0029");
        return 1;
    }
    if (!Succeeded(dword(u"Priority", priority))) {
        ShowErrorCode(u"RS0030");
        return 1;
    }
    if (!Succeeded(dword(u"Interact", interact))) {
        ShowErrorCode(u"RS0031");
        return 1;
    }
    if (values != nullptr && !Succeeded(values->WriteValues(entryKey, stored))) {
        ShowErrorCode(u"RS0045");
        return 1;
    }
    // On the same connection, so that the marker is part of the scope.
    if (MarkOn(hive, account) != 0)
        return 1;
    if (scope.IsActive() && !Succeeded(scope.Commit())) {
        // Remotely every write waits for the commit: its failure is the
        // first that shows.
        ShowErrorCode(u"RS0031");
        return 1;
    }
    return 0;
}

} // namespace

int WriteEntry(const std::u16string& account, uint32_t entryNumber, const std::u16string& cmdString,
               const uint8_t (&dom)[4], const uint8_t (&dow)[1], const uint8_t (&hour)[3],
               const uint8_t (&minute)[8], const uint8_t (&month)[2], uint32_t enabled,
               const std::u16string& computer, uint32_t impersonate, const std::u16string& userName,
               const std::u16string& domain, const std::u16string& password,
               uint32_t passwordSealed, uint32_t priority, uint32_t interact,
               const EntryValues* values) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0016");
        return 1;
    }
    return WriteEntryOn(hive, true, account, entryNumber, cmdString, dom, dow, hour, minute, month,
                        enabled, computer, impersonate, userName, domain, password, passwordSealed,
                        priority, interact, values);
}

int WriteEntry(const RegistryKey& hive, const std::u16string& account, uint32_t entryNumber,
               const std::u16string& cmdString, const uint8_t (&dom)[4], const uint8_t (&dow)[1],
               const uint8_t (&hour)[3], const uint8_t (&minute)[8], const uint8_t (&month)[2],
               uint32_t enabled, const std::u16string& computer, uint32_t impersonate,
               const std::u16string& userName, const std::u16string& domain,
               const std::u16string& password, uint32_t passwordSealed, uint32_t priority,
               uint32_t interact, const EntryValues* values) {
    return WriteEntryOn(hive, false, account, entryNumber, cmdString, dom, dow, hour, minute, month,
                        enabled, computer, impersonate, userName, domain, password, passwordSealed,
                        priority, interact, values);
}

int MarkAccountEntries(const std::u16string& account, const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0026");
        return 1;
    }
    return MarkOn(hive, account);
}

namespace {

int MarkOn(const RegistryKey& hive, const std::u16string& account) {
    RegistryKey entries;
    if (!Succeeded(hive.Open(EntriesKey, entries))) {
        ShowErrorCode(u"RS0027");
        return 1;
    }
    uint32_t content = MakeMarkerContent();
    if (!Succeeded(entries.SetValue(account, ValueType::Binary, &content, 4))) {
        ShowErrorCode(u"RS0028");
        return 1;
    }
    return 0;
}

} // namespace

int AccountHasEntries(const std::u16string& account, const std::u16string& computer,
                      Status* failure) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0011");
        return 0;
    }
    RegistryKey entries;
    if (const Status s = hive.Open(EntriesKey, entries); !Succeeded(s)) {
        if (failure != nullptr && s != Status::NotFound)
            *failure = s;
        ShowErrorCode(u"RS0012");
        return 0;
    }
    // Letter case counts here, although the registry ignores it.
    return IsValueNamedExactly(entries, account, failure) ? 1 : 0;
}

int DeleteEntryKey(const std::u16string& account, const std::u16string& keyName,
                   const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0013");
        return 1;
    }
    return DeleteEntryKey(hive, account, keyName);
}

int DeleteEntryKey(const RegistryKey& hive, const std::u16string& account,
                   const std::u16string& keyName) {
    RegistryKey accountKey;
    if (!IsSingleKeyName(account) || !Succeeded(hive.Open(AccountKeyPath(account), accountKey))) {
        ShowErrorCode(u"RS0014");
        return 1;
    }
    if (!IsSingleKeyName(keyName) || !Succeeded(accountKey.DeleteKey(keyName))) {
        ShowErrorCode(u"RS0015");
        return 1;
    }
    return 0;
}

int DeleteAccountEntries(const std::u16string& account, const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0029");
        return 1;
    }
    return DeleteAccountEntries(hive, account);
}

int DeleteAccountEntries(const RegistryKey& hive, const std::u16string& account) {
    {
        RegistryKey entries;
        if (!Succeeded(hive.Open(EntriesKey, entries))) {
            ShowErrorCode(u"RS0030");
            return 1;
        }
        if (!Succeeded(entries.DeleteValue(account))) {
            ShowErrorCode(u"RS0031");
            return 1;
        }
    }
    RegistryKey entries;
    if (!Succeeded(hive.Open(EntriesKey, entries))) {
        ShowErrorCode(u"RS0032");
        return 1;
    }
    if (!IsSingleKeyName(account) || !Succeeded(entries.DeleteKey(account))) {
        ShowErrorCode(u"RS0033");
        return 1;
    }
    return 0;
}

void FailInvalidRegistry() {
    ShowWarning(u"Invalid kelvedit registry entries!  Please re-install kelvand!");
}
