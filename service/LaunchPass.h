#pragma once

#include "platform/security/Security.h"
#include "service/TaskLauncher.h"
#include "store/CronEntry.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The launches of one pass over the list. A launch waits for its child's
// exec and, for an impersonating entry, for the logon: a few threads make
// the launches of a pass side by side, so that a minute of a thousand due
// tasks is not a thousand such waits in a row. The records of the launches
// (their messages, task-run records and run history records) are still
// made one at a time in the order the launches were handed over, which is
// the order of the list. Each owner's identifier is looked up once a pass.
//
// The caller keeps the entries and attributes it hands over until the pass
// has ended: the destructor waits for every launch to be recorded.
class LaunchPass {
public:
    // Threads that make launches at once. The first launch of a pass is made
    // by the caller; the threads start with the second.
    static constexpr size_t Launchers = 4;

    LaunchPass() = default;
    ~LaunchPass();
    LaunchPass(const LaunchPass&) = delete;
    LaunchPass& operator=(const LaunchPass&) = delete;

    // RunCronTask, made by one of the pass's threads. `startedBy` is what
    // the history says started it (empty: the schedule), `due` the minute it
    // was due at (0: when it started).
    void Launch(const std::u16string& accountName, const CCronEntry& entry,
                const platform::SecurityAttributes* processAttributes,
                const platform::SecurityAttributes* threadAttributes,
                const std::u16string& startedBy = {}, int64_t due = 0);

private:
    struct Job {
        std::u16string accountName;
        const CCronEntry* entry;
        const platform::SecurityAttributes* processAttributes;
        const platform::SecurityAttributes* threadAttributes;
        uint64_t turn; // its place in the order of records
        std::u16string startedBy;
        int64_t due;
    };
    void Work();
    void Make(const Job& job);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;    // guarded by m_lock
    uint64_t m_handedOver = 0; // guarded by m_lock
    uint64_t m_recorded = 0;   // guarded by m_lock: the turn whose records are next
    bool m_ending = false;     // guarded by m_lock
    std::vector<std::thread> m_threads;
    OwnerIds m_owners; // used by the turn being recorded only
};
