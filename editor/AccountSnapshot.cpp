/*
 * Copies an account's part of the registry into memory and writes it back. Take reads the marker
 * value, the account's key with its whole subtree and the allow value, noting for each whether it
 * was there. Restore uses those flags to choose between writing a part and removing it. The
 * subtree is read and written by a pair of recursive functions, and both directions stop at the
 * first error. Restore does not roll back, so a failure leaves the steps before it in place.
 */
#include "editor/AccountSnapshot.h"

#include "store/ServiceKeys.h"

#include <QString>

using platform::RegistryKey;
using platform::Status;
using platform::Succeeded;

namespace {

// The registry's longest name: a snapshot reads every name there is.
constexpr uint32_t MaxNameChars = 16383;

// Ignores letter case, unlike the exact comparison used for account names in ReadExactValue. It
// serves WriteKey, where a name differing only in case must count as still wanted.
bool SameName(const std::u16string& a, const std::u16string& b) {
    return QString::fromStdU16String(a).compare(QString::fromStdU16String(b),
                                                Qt::CaseInsensitive) == 0;
}

// The value of this exact name (letter case counts, as the store's own
// comparisons of account names do). NotFound when there is none.
Status ReadExactValue(const RegistryKey& key, const std::u16string& name,
                      AccountSnapshot::Value& value) {
    for (uint32_t index = 0;; ++index) {
        std::u16string found;
        Status s = key.EnumValue(index, found, MaxNameChars);
        if (s == Status::NoMoreItems) {
            return Status::NotFound;
        }
        // A name reported as longer than the limit is passed over, so that it does not end the
        // search for the account's own value.
        if (s == Status::MoreData) {
            continue;
        }
        if (!Succeeded(s)) {
            return s;
        }
        if (found == name) {
            value.name = found;
            return key.QueryValue(found, value.type, value.data);
        }
    }
}

// Reads the values first and then goes down into each subkey, keeping the order of enumeration.
// That order matters twice: WriteKey writes in it, and the comparison of two snapshots is by
// position. On an error `into` is left partly filled, so the caller must discard it.
Status ReadKey(const RegistryKey& key, const std::u16string& name, AccountSnapshot::Key& into) {
    into.name = name;
    for (uint32_t index = 0;; ++index) {
        AccountSnapshot::Value value;
        Status s = key.EnumValue(index, value.name, MaxNameChars);
        if (s == Status::NoMoreItems) {
            break;
        }
        if (!Succeeded(s)) {
            return s;
        }
        s = key.QueryValue(value.name, value.type, value.data);
        if (!Succeeded(s)) {
            return s;
        }
        into.values.push_back(std::move(value));
    }
    for (uint32_t index = 0;; ++index) {
        std::u16string subkeyName;
        Status s = key.EnumKey(index, subkeyName, MaxNameChars);
        if (s == Status::NoMoreItems) {
            break;
        }
        // One status carries through opening and recursion: each step runs only if the one before
        // succeeded, and a single check below catches a failure of any of them.
        RegistryKey subkey;
        if (Succeeded(s)) {
            s = key.Open(subkeyName, subkey);
        }
        AccountSnapshot::Key child;
        if (Succeeded(s)) {
            s = ReadKey(subkey, subkeyName, child);
        }
        if (!Succeeded(s)) {
            return s;
        }
        into.subkeys.push_back(std::move(child));
    }
    return Status::Success;
}

// Works for values and subkeys alike, since both have a name. An empty list holds nothing, so
// WriteKey then deletes every name it found.
template <typename Item> bool Holds(const std::vector<Item>& items, const std::u16string& name) {
    for (const Item& item : items) {
        if (SameName(item.name, name)) {
            return true;
        }
    }
    return false;
}

// Names of the key's values or subkeys as they stand.
std::vector<std::u16string> CurrentNames(const RegistryKey& key, bool values) {
    std::vector<std::u16string> names;
    for (uint32_t index = 0;; ++index) {
        std::u16string name;
        Status s = values ? key.EnumValue(index, name, MaxNameChars)
                          : key.EnumKey(index, name, MaxNameChars);
        if (s == Status::MoreData) {
            continue;
        }
        // The end of the list and a real error both stop here, and the names found so far are
        // returned without a status.
        if (!Succeeded(s)) {
            break;
        }
        names.push_back(name);
    }
    return names;
}

// Makes the open key hold exactly what `wanted` holds. A value written
// again over one of the same name keeps its place among the others.
Status WriteKey(RegistryKey& key, const AccountSnapshot::Key& wanted) {
    // Surplus values go first, and those that stay are not deleted, because deleting and writing
    // one again would move it behind the others. If the key holds A, B, C and the snapshot A, C,
    // only B is deleted, then A and C are overwritten in place.
    for (const std::u16string& name : CurrentNames(key, true)) {
        if (!Holds(wanted.values, name)) {
            Status s = key.DeleteValue(name);
            if (!Succeeded(s)) {
                return s;
            }
        }
    }
    for (const AccountSnapshot::Value& value : wanted.values) {
        Status s = key.SetValue(value.name, value.type, value.data.data(),
                                static_cast<uint32_t>(value.data.size()));
        if (!Succeeded(s)) {
            return s;
        }
    }
    for (const std::u16string& name : CurrentNames(key, false)) {
        if (!Holds(wanted.subkeys, name)) {
            // A surplus subkey may have values and subkeys of its own, so the whole tree below it
            // goes.
            Status s = key.DeleteTree(name);
            if (!Succeeded(s)) {
                return s;
            }
        }
    }
    for (const AccountSnapshot::Key& subkey : wanted.subkeys) {
        RegistryKey child;
        // The result is used the same way whether the subkey was already there or is made now; the
        // recursion then brings its contents into line with the snapshot.
        Status s = key.Create(subkey.name, StoreKeyClass, child);
        if (Succeeded(s)) {
            s = WriteKey(child, subkey);
        }
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

// Writes or removes one value of exact name below `key`.
Status WriteValue(RegistryKey& key, bool present, const AccountSnapshot::Value& value,
                  const std::u16string& account) {
    if (present) {
        return key.SetValue(value.name, value.type, value.data.data(),
                            static_cast<uint32_t>(value.data.size()));
    }
    AccountSnapshot::Value current;
    Status s = ReadExactValue(key, account, current);
    // Nothing to remove is the wanted state, so it counts as success. The lookup is exact, so a
    // value whose name differs in letter case is not taken for this account's.
    if (s == Status::NotFound) {
        return Status::Success;
    }
    return Succeeded(s) ? key.DeleteValue(account) : s;
}

} // namespace

Status AccountSnapshot::Take(const std::u16string& computer, const std::u16string& account,
                             AccountSnapshot& snapshot) {
    RegistryKey hive;
    Status s = RegistryKey::Connect(computer, hive);
    if (!Succeeded(s)) {
        return s;
    }
    // Filled aside and moved out only at the end, so that a failed read leaves the caller's
    // snapshot as it was.
    AccountSnapshot made;
    made.m_account = account;
    RegistryKey entries;
    if (Succeeded(hive.Open(EntriesKey, entries))) {
        s = ReadExactValue(entries, account, made.m_marker);
        made.m_hasMarker = Succeeded(s);
        // NotFound only means that the account has no marker and is recorded as such; other errors
        // end the reading, since a snapshot that wrongly said "missing" would make Restore delete
        // the value.
        if (!made.m_hasMarker && s != Status::NotFound) {
            return s;
        }
        RegistryKey accountKey;
        if (Succeeded(entries.Open(account, accountKey))) {
            made.m_hasKey = true;
            s = ReadKey(accountKey, account, made.m_key);
            if (!Succeeded(s)) {
                return s;
            }
        }
    }
    RegistryKey allow;
    if (Succeeded(hive.Open(AllowKey, allow))) {
        s = ReadExactValue(allow, account, made.m_allow);
        made.m_hasAllow = Succeeded(s);
        if (!made.m_hasAllow && s != Status::NotFound) {
            return s;
        }
    }
    snapshot = std::move(made);
    return Status::Success;
}

Status AccountSnapshot::Restore(const std::u16string& computer) const {
    RegistryKey hive;
    Status s = RegistryKey::Connect(computer, hive);
    if (!Succeeded(s)) {
        return s;
    }
    RegistryKey entries;
    // Opened, not created: without the Entries key Restore fails before it has changed anything.
    s = hive.Open(EntriesKey, entries);
    if (!Succeeded(s)) {
        return s;
    }
    if (m_hasKey) {
        RegistryKey accountKey;
        s = entries.Create(m_key.name, StoreKeyClass, accountKey);
        if (Succeeded(s)) {
            s = WriteKey(accountKey, m_key);
        }
    } else {
        // If the account has no key now either, `s` still holds the success of opening Entries and
        // the marker step below goes ahead.
        RegistryKey accountKey;
        if (Succeeded(entries.Open(m_account, accountKey))) {
            // The key was opened only to learn whether it exists. The handle is closed before the
            // tree is deleted, so that this function does not hold open the key it removes.
            accountKey.Close();
            s = entries.DeleteTree(m_account);
        }
    }
    if (Succeeded(s)) {
        s = WriteValue(entries, m_hasMarker, m_marker, m_account);
    }
    if (!Succeeded(s)) {
        return s;
    }
    RegistryKey allow;
    s = hive.Open(AllowKey, allow);
    if (!Succeeded(s)) {
        return s;
    }
    return WriteValue(allow, m_hasAllow, m_allow, m_account);
}
