#include "service/SharedObjects.h"

#include "service/Logging.h"
#include "service/Messages.h"

namespace {

thread_local bool t_isListener = false;

} // namespace

SharedObjects& SharedObjects::Get() {
    static SharedObjects objects;
    return objects;
}

std::shared_ptr<platform::Event> SharedObjects::ServerStop() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_serverStop;
}

std::shared_ptr<platform::Event> SharedObjects::RegChange() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_regChange;
}

void SharedObjects::SetEvents(std::shared_ptr<platform::Event> serverStop,
                              std::shared_ptr<platform::Event> regChange) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_serverStop = std::move(serverStop);
    m_regChange = std::move(regChange);
}

std::shared_ptr<platform::Event> SharedObjects::PipeReady() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pipeReady;
}

void SharedObjects::SetPipeReady(std::shared_ptr<platform::Event> pipeReady) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pipeReady = std::move(pipeReady);
}

WorkerThreads SharedObjects::Workers() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_workers;
}

void SharedObjects::SetTimeKeeper(std::shared_ptr<platform::Thread> thread) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_workers.timeKeeper = std::move(thread);
}

void SharedObjects::SetRegChange(std::shared_ptr<platform::Thread> thread) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_workers.regChange = std::move(thread);
}

void SharedObjects::SetListener(std::shared_ptr<platform::Thread> thread,
                                std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_workers.listener = std::move(thread);
    m_workers.wakeListener = std::move(wake);
}

void SharedObjects::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_serverStop.reset();
    m_regChange.reset();
    m_pipeReady.reset();
    m_workers = {};
}

void SharedObjects::ResetRegChange(uint64_t seen) {
    if (auto regChange = RegChange()) {
        regChange->Reset();
        if (m_notifications != seen) {
            regChange->Set();
        }
    }
}

void SharedObjects::ResetForTesting() {
    Clear();
    m_stopRequested = false;
    m_eventLogging = 0;
    m_notifications = 0;
    m_notificationsAtBuild = 0;
}

void MarkListenerThread() {
    t_isListener = true;
}

void RequestServiceStop() {
    SharedObjects& shared = SharedObjects::Get();
    shared.MarkStopRequested();
    const bool onListener = t_isListener;
    if (auto serverStop = shared.ServerStop()) {
        // Ending is cooperative: each worker ends at its next blocking call,
        // never while it owns CronFileMutex or is inside RunCronTask. The two
        // are told before hServerStop is signalled: TimeKeeper sleeps on it,
        // and woken by it first it would go on to its wait and log its own
        // shutdown, as a TimeKeeper ended at once never does.
        WorkerThreads workers = shared.Workers();
        if (workers.timeKeeper) {
            workers.timeKeeper->Terminate(0);
        }
        if (workers.listener) {
            workers.listener->Terminate(0);
        }
        serverStop->Set();
        // A paused service still stops: the frozen workers are let go, so the
        // two being ended reach their end and ChkRegChange sees the event.
        for (const auto& thread : {workers.listener, workers.timeKeeper, workers.regChange}) {
            if (thread) {
                thread->Resume();
            }
        }
        // The listener may be blocked waiting for a client; one connection
        // of our own brings it back to a point where it can end.
        if (workers.listener && workers.wakeListener && !onListener) {
            workers.wakeListener();
        }
    }
    // The listener that asked for the stop ends as soon as this returns, as
    // if it had been ended here; it reports nothing more.
    if (onListener) {
        return;
    }
    LogEvent(LevelInformation, MsgTerminating, u"kelvand2 terminating...");
}
