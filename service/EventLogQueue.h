#pragma once

#include "platform/security/Security.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// One record of the service on its way to the Application log.
struct QueuedEvent {
    int64_t time = 0; // when it was logged, seconds since 1970 (UTC)
    uint16_t type = 0;
    uint32_t id = 0;
    platform::Sid user; // empty: none
    std::vector<std::u16string> strings;
};

// The service's records wait here for the event log, written by a thread of
// their own, so that no pass, control or stop waits while another writer
// holds the log (each attempt may wait out the log's busy time-out). A
// record keeps the time it was logged at. Records are written in their
// order, as many together as are waiting. Only a full queue drops records
// (those taken for writing still count); the drop is recorded in their
// place with the count, once there is room.
class EventLogQueue {
public:
    static constexpr size_t DefaultCapacity = 4096;

    static EventLogQueue& Instance();

    // Never blocks on the log.
    void Push(QueuedEvent event);
    // Waits until every record pushed so far is written, at most timeoutMs;
    // true when the queue is empty.
    bool Flush(uint32_t timeoutMs);

    // Tests: a small queue fills without thousands of records.
    void SetCapacityForTesting(size_t capacity);

private:
    EventLogQueue();
    void Run();
    // Called with m_lock held: the drop record, when records were dropped.
    void QueueDropRecord();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<QueuedEvent> m_queue; // guarded by m_lock
    size_t m_capacity = DefaultCapacity;
    uint64_t m_dropped = 0;      // guarded by m_lock: since the last drop record
    int64_t m_firstDropTime = 0; // guarded by m_lock
    size_t m_taken = 0;          // guarded by m_lock: records taken, not yet written
};
