#pragma once

#include "platform/sync/Sync.h"
#include "store/TabEntry.h"

#include <memory>

// The only way to the service's account list. An access is made either by a
// thread that has just acquired CronFileMutex, or by RunService while no
// worker thread exists (before CreateCronThreads, and after every worker has
// ended). An access made from the mutex releases it when it goes, and can
// hand the mutex back early; from then on it reaches nothing.
class AccountListAccess {
public:
    // For a thread whose wait on `mutex` has just acquired it, abandoned or
    // not. Reaches nothing when the calling thread does not own the mutex.
    static AccountListAccess Owning(std::shared_ptr<platform::NamedMutex> mutex);
    static AccountListAccess WithoutWorkers();

    AccountListAccess(AccountListAccess&& other) noexcept;
    AccountListAccess& operator=(AccountListAccess&&) = delete;
    AccountListAccess(const AccountListAccess&) = delete;
    ~AccountListAccess();

    // The list, or null when this access reaches nothing or no list exists.
    TabEntryList* List() const;
    // RunService makes the empty list before the first build and deletes it
    // at the end.
    void CreateList();
    void DeleteList();

    // Releases CronFileMutex on behalf of its owner (GetValidAccounts does
    // this on its failure paths). Does nothing without the mutex.
    void ReleaseMutex();

private:
    explicit AccountListAccess(std::shared_ptr<platform::NamedMutex> mutex, bool reaches);

    std::shared_ptr<platform::NamedMutex> m_mutex; // owned by this thread, or null
    bool m_reaches;                                // the list may be touched
};
