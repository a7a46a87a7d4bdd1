/*
 * Keeps one process-wide account list behind access objects, each holding a flag that opens the
 * list and, if made from the mutex, the hold to give back.
 */
#include "service/AccountListAccess.h"

namespace {

// The account list itself, reachable from nowhere else.
std::unique_ptr<TabEntryList> g_accountList;

} // namespace

AccountListAccess::AccountListAccess(std::shared_ptr<platform::NamedMutex> mutex, bool reaches)
    : m_mutex(std::move(mutex)), m_reaches(reaches) {}

AccountListAccess AccountListAccess::Owning(std::shared_ptr<platform::NamedMutex> mutex) {
    // Storing a mutex this thread does not own would make the destructor release it wrongly.
    if (!mutex || !mutex->OwnedByCaller()) {
        return AccountListAccess(nullptr, false);
    }
    return AccountListAccess(std::move(mutex), true);
}

AccountListAccess AccountListAccess::WithoutWorkers() {
    return AccountListAccess(nullptr, true);
}

AccountListAccess::AccountListAccess(AccountListAccess&& other) noexcept
    : m_mutex(std::move(other.m_mutex)), m_reaches(other.m_reaches) {
    other.m_mutex.reset();
    // The flag was only copied, so without this the moved-from access would still reach the list
    // with no mutex.
    other.m_reaches = false;
}

AccountListAccess::~AccountListAccess() {
    ReleaseMutex();
}

TabEntryList* AccountListAccess::List() const {
    return m_reaches ? g_accountList.get() : nullptr;
}

void AccountListAccess::CreateList() {
    // An existing list keeps its records.
    if (m_reaches && !g_accountList) {
        g_accountList = std::make_unique<TabEntryList>();
    }
}

void AccountListAccess::DeleteList() {
    if (m_reaches) {
        g_accountList.reset();
    }
}

void AccountListAccess::ReleaseMutex() {
    if (m_mutex) {
        m_mutex->Release();
        // Emptied so that the destructor, after an early release, does not release twice.
        m_mutex.reset();
        m_reaches = false;
    }
}
