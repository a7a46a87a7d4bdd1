#include "service/LaunchPass.h"

#include "platform/process/LaunchScope.h"

#include <system_error>

LaunchPass::~LaunchPass() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void LaunchPass::Launch(const std::u16string& accountName, const CCronEntry& entry,
                        const platform::SecurityAttributes* processAttributes,
                        const platform::SecurityAttributes* threadAttributes,
                        const std::u16string& startedBy, int64_t due) {
    std::unique_lock<std::mutex> lock(m_lock);
    const Job job{accountName, &entry, processAttributes, threadAttributes, m_handedOver++,
                  startedBy,   due};
    if (job.turn == 0) {
        // The first due task of a minute starts at once, not after a thread
        // has been made and scheduled; the threads come with the second.
        lock.unlock();
        Make(job);
        return;
    }
    if (m_threads.size() < Launchers) {
        try {
            m_threads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the ones there are make it, or this one.
            if (m_threads.empty()) {
                lock.unlock();
                Make(job);
                return;
            }
        }
    }
    m_jobs.push_back(job);
    lock.unlock();
    m_changed.notify_all();
}

void LaunchPass::Work() {
    // The settings and the service's account are read once per thread and pass.
    const platform::LaunchScope scope;
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_ending; });
        if (m_jobs.empty()) {
            return;
        }
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        Make(job);
        lock.lock();
    }
}

void LaunchPass::Make(const Job& job) {
    LaunchAttempt attempt = AttemptCronTask(job.accountName, *job.entry, job.processAttributes,
                                            job.threadAttributes, job.startedBy);
    attempt.record.due = job.due;
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [&] { return m_recorded == job.turn; });
    lock.unlock();
    // Alone here: every other launch waits for its turn.
    RecordCronTask(attempt, &m_owners);
    lock.lock();
    ++m_recorded;
    lock.unlock();
    m_changed.notify_all();
}
