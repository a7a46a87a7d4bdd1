#include "service/DelayedStarts.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "platform/sync/Clock.h"
#include "service/AccountListAccess.h"
#include "service/LaunchPass.h"
#include "service/SharedObjects.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace

DelayedStarts& DelayedStarts::Instance() {
    // Never destroyed: the thread may outlive main's return.
    static DelayedStarts* starts = new DelayedStarts;
    return *starts;
}

uint32_t DelayedStarts::DelayOf(const std::u16string& account, const CCronEntry& entry) {
    const uint64_t span = uint64_t(std::min(entry.RandomDelay(), LongestDelay)) * 1000;
    if (span == 0)
        return 0;
    if (platform::Root::Setting("random_delay.fixed", "0") == "1") {
        const std::string key = platform::MachineId() + '\0' + platform::ToUtf8(account) + '\0' +
                                platform::ToUtf8(entry.KeyName);
        return static_cast<uint32_t>(Fnv1a(key) % span);
    }
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, span - 1)(random));
}

bool DelayedStarts::Add(const std::u16string& account, const CCronEntry& entry, int64_t dueUtc) {
    const auto at =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayOf(account, entry));
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Pending& pending : m_pending) {
        if (pending.entry == entry.EntryNumber && pending.account == account)
            return false;
    }
    m_stopping = false;
    m_pending.push_back({account, entry.EntryNumber, dueUtc, at});
    if (!m_thread)
        m_thread = std::make_unique<std::thread>([this] { Run(); });
    m_changed.notify_all();
    return true;
}

void DelayedStarts::Stop() {
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_pending.clear();
        thread = std::move(m_thread);
    }
    m_changed.notify_all();
    if (thread)
        thread->join();
}

void DelayedStarts::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_changed.wait(lock);
            continue;
        }
        auto next =
            std::min_element(m_pending.begin(), m_pending.end(),
                             [](const Pending& a, const Pending& b) { return a.at < b.at; });
        if (std::chrono::steady_clock::now() < next->at) {
            m_changed.wait_until(lock, next->at);
            continue;
        }
        // Still listed while it starts, so that a due minute meanwhile does
        // not queue a second one.
        const Pending due = *next;
        lock.unlock();
        Start(due);
        lock.lock();
        m_pending.remove_if([&](const Pending& p) {
            return p.entry == due.entry && p.account == due.account && p.due == due.due;
        });
    }
}

void DelayedStarts::Start(const Pending& pending) {
    std::shared_ptr<platform::Event> serverStop = SharedObjects::Get().ServerStop();
    std::shared_ptr<platform::NamedMutex> mutex =
        platform::NamedMutex::CreateOrOpen(CronFileMutexName, false);
    if (!serverStop || !mutex)
        return;
    const std::vector<platform::Waitable*> waitSet = {serverStop.get(), mutex.get()};
    platform::WaitResult result = platform::WaitForObjects(waitSet, false, platform::Infinite);
    if (result.status == platform::WaitStatus::Failed || result.index == 0)
        return;
    AccountListAccess access = AccountListAccess::Owning(mutex);
    if (access.List() == nullptr)
        return;
    LaunchPass pass;
    for (const auto& account : *access.List()) {
        if (!account->Allowed || account->AccountName != pending.account)
            continue;
        for (const auto& entry : account->EntryList) {
            if (entry->EntryNumber == pending.entry && entry->Enabled != 0) {
                pass.Launch(account->AccountName, *entry, &account->ProcessSecurity,
                            &account->ProcessSecurity, {}, pending.due);
            }
        }
    }
}
