#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum EventType : uint16_t {
    EventError = 1,
    EventWarning = 2,
    EventInformation = 4,
};

struct EventRecord;

// A registered event source of a computer's Application log. Deregistered
// by its destructor.
class EventSource {
public:
    EventSource() = default;
    ~EventSource();
    EventSource(EventSource&&) noexcept;
    EventSource& operator=(EventSource&&) noexcept;
    bool IsOpen() const { return !m_source.empty(); }

    // Empty computer: this one (another computer: Unreachable, for now).
    // Works whether or not the source has a registration below the log's
    // key, as on the platform; opening the log fails here when it cannot
    // be written.
    static Status Register(const std::u16string& computer, const std::u16string& source,
                           EventSource& handle);

    // Appends one record: time now, the source, type, category, identifier,
    // the user's security identifier (empty: none) and the insertion strings.
    Status Report(uint16_t type, uint16_t category, uint32_t eventId,
                  const std::vector<uint8_t>& userSid,
                  const std::vector<std::u16string>& strings) const;
    // The same for an event that happened at `timeWritten` (seconds since
    // 1970, UTC): a writer that queues its events keeps their own times.
    Status ReportAt(int64_t timeWritten, uint16_t type, uint16_t category, uint32_t eventId,
                    const std::vector<uint8_t>& userSid,
                    const std::vector<std::u16string>& strings) const;
    // Appends several records, in their order, in one write of the log:
    // each keeps its own time, type, category, identifier, user and
    // strings; the source is this one. All are written or none (a record
    // that ReportAt would refuse refuses the whole set).
    Status ReportAll(std::vector<EventRecord>& records) const;

private:
    std::u16string m_source;
};

struct EventRecord {
    uint32_t recordNumber = 0;
    int64_t timeWritten = 0; // seconds since 1970, UTC
    uint16_t type = 0;
    uint16_t category = 0;
    uint32_t eventId = 0;
    std::u16string source;
    std::vector<uint8_t> userSid;
    std::vector<std::u16string> strings;
};

// Every record of this computer's Application log in order, optionally of
// one source only.
Status ReadEventLog(const std::u16string& source, std::vector<EventRecord>& records);

// The record's text from the message table of the file that its source's
// EventMessageFile names (%SystemRoot% and the like expanded, the Windows
// path mapped to this machine's), insertion strings filled in by
// FormatMessageText (MessageTable.h): line breaks are "\n" and the table
// text's own final line end is left out. NotFound when the registration,
// the file or the message is missing.
Status FormatEventText(const EventRecord& record, std::u16string& text);

} // namespace platform
