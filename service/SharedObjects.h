#pragma once

#include "platform/sync/Sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The name by which every thread opens its own handle to the mutex that
// guards the account list.
inline constexpr char16_t CronFileMutexName[] = u"CronFileMutex";

// The three workers that CreateCronThreads starts, in start order.
struct WorkerThreads {
    std::shared_ptr<platform::Thread> timeKeeper;
    std::shared_ptr<platform::Thread> regChange;
    std::shared_ptr<platform::Thread> listener;
    // Brings a listener blocked waiting for a client back to where it can
    // end; the listener's own code, handed in with it.
    std::function<void()> wakeListener;
};

// The objects the service's threads share, one of each per process. The
// events and the thread handles are set by RunService and its
// CreateCronThreads and read by the control handler, the console handler
// and the workers at any time, so each is handed out as a copy under a lock.
// The account list is not here: AccountListAccess is its only way in.
class SharedObjects {
public:
    static SharedObjects& Get();

    std::shared_ptr<platform::Event> ServerStop() const;
    std::shared_ptr<platform::Event> RegChange() const;
    void SetEvents(std::shared_ptr<platform::Event> serverStop,
                   std::shared_ptr<platform::Event> regChange);

    // Signalled by the listener once its pipe exists, so that the service
    // is not reported running while a notification would find no pipe.
    std::shared_ptr<platform::Event> PipeReady() const;
    void SetPipeReady(std::shared_ptr<platform::Event> pipeReady);

    WorkerThreads Workers() const;
    void SetTimeKeeper(std::shared_ptr<platform::Thread> thread);
    void SetRegChange(std::shared_ptr<platform::Thread> thread);
    void SetListener(std::shared_ptr<platform::Thread> thread, std::function<void()> wake = {});

    // Drops every handle (the teardown of RunService).
    void Clear();

    // Once a stop was requested, RunService must not undo it, also when the
    // request came before hServerStop existed.
    bool StopRequested() const { return m_stopRequested; }
    void MarkStopRequested() { m_stopRequested = true; }

    // Not 0: every launch writes a task-run record. Written by ChkRegChange,
    // read by RunCronTask.
    uint32_t EventLogging() const { return m_eventLogging; }
    void SetEventLogging(uint32_t value) { m_eventLogging = value; }

    // Counts the notifications the listener has taken, so that ChkRegChange
    // can tell whether one came in while it was rebuilding.
    uint64_t NotificationCount() const { return m_notifications; }
    void CountNotification() { ++m_notifications; }
    // The count when the first list was built: a notification after it,
    // even one taken before ChkRegChange first waits, asks for a rebuild.
    uint64_t NotificationsAtBuild() const { return m_notificationsAtBuild; }
    void MarkListBuilt() { m_notificationsAtBuild = m_notifications.load(); }
    // Resets hRegChange, and signals it again when a notification came in
    // after the `seen`-th: the listener counts before it signals, so no
    // order of the two threads loses one.
    void ResetRegChange(uint64_t seen);

    // For tests of one process that run the body more than once.
    void ResetForTesting();

private:
    SharedObjects() = default;

    mutable std::mutex m_lock;
    std::shared_ptr<platform::Event> m_serverStop; // hServerStop: manual reset
    std::shared_ptr<platform::Event> m_regChange;  // hRegChange: manual reset
    std::shared_ptr<platform::Event> m_pipeReady;  // manual reset
    WorkerThreads m_workers;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<uint32_t> m_eventLogging{0};
    std::atomic<uint64_t> m_notifications{0};
    std::atomic<uint64_t> m_notificationsAtBuild{0};
};

// The one stop sequence of the service: signals hServerStop and ends
// TimeKeeper and the listener; ChkRegChange ends by itself on the event.
// Callable from any thread, the listener's included.
void RequestServiceStop();

// Marks the calling thread as the listener, which RequestServiceStop must
// not wait on when the listener itself asks for the stop.
void MarkListenerThread();
