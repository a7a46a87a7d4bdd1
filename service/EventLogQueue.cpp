#include "service/EventLogQueue.h"

#include "platform/common/Text.h"
#include "platform/eventlog/EventLog.h"
#include "platform/sync/Sync.h"
#include "service/Messages.h"
#include "store/ServiceKeys.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

// A log held by another writer is waited for as long as it takes; any
// other failure is tried again a few times, then the record is given up.
constexpr int kAttemptsOnFailure = 3;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

bool WriteOnce(const QueuedEvent& event, platform::Status& status) {
    // A handle per event: nothing of the source outlives the call.
    platform::EventSource source;
    status = platform::EventSource::Register(u"", ServiceName, source);
    if (platform::Succeeded(status)) {
        status = source.ReportAt(event.time, event.type, 0, event.id, event.user, event.strings);
    }
    return platform::Succeeded(status);
}

void Write(const QueuedEvent& event) {
    int failures = 0;
    platform::Status status = platform::Status::Success;
    while (!WriteOnce(event, status)) {
        if (status != platform::Status::Timeout && ++failures >= kAttemptsOnFailure) {
            return;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace

EventLogQueue& EventLogQueue::Instance() {
    // Never destroyed: its thread may still write while the process ends.
    static EventLogQueue* queue = new EventLogQueue();
    return *queue;
}

EventLogQueue::EventLogQueue() {
    std::thread([this] { Run(); }).detach();
}

void EventLogQueue::Push(QueuedEvent event) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.size() >= m_capacity) {
        if (m_dropped++ == 0) {
            m_firstDropTime = event.time;
        }
        return;
    }
    QueueDropRecord();
    m_queue.push_back(std::move(event));
    m_changed.notify_all();
}

void EventLogQueue::QueueDropRecord() {
    if (m_dropped == 0) {
        return;
    }
    QueuedEvent drop;
    drop.time = m_firstDropTime;
    drop.type = platform::EventWarning;
    drop.id = MsgRecordsDropped;
    drop.strings = {std::u16string(ServiceName), platform::FromUtf8(std::to_string(m_dropped))};
    // The one slot above the capacity: the count must not be dropped too.
    m_queue.push_back(std::move(drop));
    m_dropped = 0;
    m_changed.notify_all();
}

bool EventLogQueue::Flush(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_queue.empty() && !m_writing) {
        QueueDropRecord();
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && !m_writing; });
}

void EventLogQueue::SetCapacityForTesting(size_t capacity) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_capacity = capacity;
}

void EventLogQueue::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty(); });
        QueuedEvent event = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();
        Write(event);
        lock.lock();
        m_writing = false;
        if (m_queue.empty()) {
            QueueDropRecord();
        }
        m_changed.notify_all();
    }
}
