#pragma once

#include "platform/sync/Sync.h"
#include "store/CronEntry.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The starts of entries with a RandomDelay. A due entry's start waits a
// time in [0, RandomDelay) after its minute: uniformly random, or with
// platform.conf's random_delay.fixed=1 the same on every run, from a hash of
// the machine's identifier, the account and the entry key, so that a fleet
// spreads its load while each computer keeps a steady time. One thread
// waits for them all; when a start's time comes it takes CronFileMutex and
// starts the entry as it is in the list then (gone or disabled: nothing).
class DelayedStarts {
public:
    static constexpr uint32_t LongestDelay = 3600; // seconds

    static DelayedStarts& Instance();

    // Queues the start of `entry` due at the minute `dueUtc`. False, and
    // nothing queued, while a start of the same entry still waits: a
    // delayed start is never doubled.
    bool Add(const std::u16string& account, const CCronEntry& entry, int64_t dueUtc);
    // Drops the waiting starts and ends the thread.
    void Stop();

    // The delay of one start of `entry`, in milliseconds.
    static uint32_t DelayOf(const std::u16string& account, const CCronEntry& entry);

private:
    DelayedStarts() = default;
    struct Pending {
        std::u16string account;
        uint32_t entry;
        int64_t due;
        std::chrono::steady_clock::time_point at;
    };
    void Run();
    void Start(const Pending& pending);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::list<Pending> m_pending; // guarded by m_lock
    bool m_stopping = false;      // guarded by m_lock
    std::unique_ptr<std::thread> m_thread;
};
