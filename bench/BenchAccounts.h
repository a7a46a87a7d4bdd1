#pragma once

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/TabEntry.h"

#include <memory>
#include <string>

// The name of the benchmarks' account number `i`.
inline std::u16string AccountName(int i) {
    return u"user" + platform::FromUtf8(std::to_string(i));
}

// The schedule the loading benchmarks read, written as the editor writes it
// to the current root's registry: `accounts` accounts, every second one
// allowed, with `entries` entries each, every fourth of those run under the
// account with a password.
inline void FillAccounts(int accounts, int entries) {
    platform::RegistryKey hive, key;
    platform::RegistryKey::Connect(u"", hive);
    hive.Create(EntriesKey, StoreKeyClass, key);
    hive.Create(AllowKey, StoreKeyClass, key);
    EnsurePasswordKeyPair();
    for (int a = 1; a <= accounts; ++a) {
        CTabEntry tab;
        tab.AccountName = AccountName(a);
        if (a % 2 == 0)
            tab.AllowAccount(u"");
        for (int e = 0; e < entries; ++e) {
            tab.AddNewEntry(std::make_unique<CCronEntry>());
            CCronEntry& entry = *tab.EntryList.back();
            entry.CmdString = u"/usr/local/bin/report --daily --quiet";
            entry.Minute[e % 8] = 0x11;
            entry.Hour[0] = 0x01;
            entry.DOW[0] = 0x3E;
            if (e % 4 == 0) {
                entry.Impersonate = 1;
                entry.UserName = tab.AccountName;
                entry.Password = u"a password of some length";
            }
            tab.SaveEntry(entry, u"");
        }
    }
}
