#pragma once

#include "store/TabEntry.h"

#include <memory>
#include <string>

// The computer a kelvantab command works on, opened as the editor opens
// one: the service must be installed there and the caller must be one of
// its administrators. Its accounts (the computer's user enumeration) come
// with their entries and Allow state, read through the store.
class TargetComputer {
public:
    // `name` empty: this computer. Null after a refusal, which has been
    // reported on standard error (the store's own message where it gives
    // one).
    static std::unique_ptr<TargetComputer> Open(const std::u16string& name);

    // The name the store is given: this computer's name, or the one asked for.
    const std::u16string& Name() const { return m_name; }
    TabEntryList& Accounts() { return m_accounts; }
    const TabEntryList& Accounts() const { return m_accounts; }
    // The account of that name (letter case counts, as on Linux), or null.
    // Every passwd account of the computer is found, system accounts too.
    CTabEntry* FindAccount(const std::u16string& name) const;
    // False for an account outside the normal set that neither holds
    // entries nor is on the Allow list: `accounts` leaves it out unless asked
    // for every account.
    bool IsShown(const CTabEntry& account) const;

    // Tells the service to reload, as the editor's Save Changes does. False
    // when it did not take the call (not running, unreachable).
    bool Notify() const;

private:
    TargetComputer() = default;
    bool IsAdministrator() const;
    void LoadAccounts();

    std::u16string m_name;
    TabEntryList m_accounts;  // in enumeration order, the normal accounts first
    size_t m_normalCount = 0; // how many of them are normal accounts
};
