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
// other failure is tried again a few times, then the records are given up.
constexpr int kAttemptsOnFailure = 3;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// At most this many records go into one write of the log: a minute of a
// thousand tasks is then a few transactions, not a thousand.
constexpr size_t kRecordsPerWrite = 256;

platform::EventRecord RecordOf(const QueuedEvent& event) {
    platform::EventRecord record;
    record.timeWritten = event.time;
    record.type = event.type;
    record.eventId = event.id;
    record.userSid = event.user;
    record.strings = event.strings;
    return record;
}

bool WriteOnce(std::vector<platform::EventRecord>& records, platform::Status& status) {
    // A handle per write: nothing of the source outlives the call.
    platform::EventSource source;
    status = platform::EventSource::Register(u"", ServiceName, source);
    if (platform::Succeeded(status)) {
        status = source.ReportAll(records);
    }
    return platform::Succeeded(status);
}

// A log held by another writer is waited for; any other failure is tried
// again a few times. False when the records were given up.
bool Write(std::vector<platform::EventRecord>& records) {
    int failures = 0;
    platform::Status status = platform::Status::Success;
    while (!WriteOnce(records, status)) {
        if (status != platform::Status::Timeout && ++failures >= kAttemptsOnFailure) {
            return false;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
    return true;
}

// The records in their order, together; when that fails, one at a time, so
// that one record the log refuses costs no other.
void Write(const std::vector<QueuedEvent>& events) {
    std::vector<platform::EventRecord> records;
    records.reserve(events.size());
    for (const QueuedEvent& event : events) {
        records.push_back(RecordOf(event));
    }
    if (Write(records) || events.size() == 1) {
        return;
    }
    for (const QueuedEvent& event : events) {
        std::vector<platform::EventRecord> one = {RecordOf(event)};
        Write(one);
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
    if (m_queue.size() + m_taken >= m_capacity) {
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
    if (m_queue.empty() && m_taken == 0) {
        QueueDropRecord();
    }
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && m_taken == 0; });
}

void EventLogQueue::SetCapacityForTesting(size_t capacity) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_capacity = capacity;
}

void EventLogQueue::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty(); });
        std::vector<QueuedEvent> events;
        while (!m_queue.empty() && events.size() < kRecordsPerWrite) {
            events.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        m_taken = events.size();
        lock.unlock();
        Write(events);
        lock.lock();
        m_taken = 0;
        if (m_queue.empty()) {
            QueueDropRecord();
        }
        m_changed.notify_all();
    }
}
