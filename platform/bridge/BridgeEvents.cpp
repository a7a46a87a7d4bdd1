#include "platform/bridge/BridgeHandlers.h"

#include "platform/eventlog/EventLog.h"

namespace platform::bridge {

namespace {

constexpr size_t kMaxStrings = 256;

// A text as a reply may carry it.
std::u16string Clipped(const std::u16string& text) {
    return text.size() > remote::MaxTextUnits ? text.substr(0, remote::MaxTextUnits) : text;
}

// About what a record costs on the wire.
size_t WireSize(const remote::WireEvent& event) {
    size_t size = 64 + event.userSid.size() + 2 * (event.source.size() + event.text.size());
    for (const auto& s : event.strings) {
        size += 4 + 2 * s.size();
    }
    return size;
}

} // namespace

void ServeEvents(const remote::Request& request, remote::Reply& reply) {
    std::vector<EventRecord> records;
    reply.status = ReadEventLog(request.name, records);
    if (!Succeeded(reply.status)) {
        return;
    }
    // A batch at a time, so a long log never makes a message too big; the
    // client asks again from `index` while the status is MoreData.
    size_t used = 0;
    uint32_t next = request.index;
    while (next < records.size() && reply.events.size() < remote::MaxListItems) {
        const EventRecord& record = records[next];
        remote::WireEvent event;
        event.recordNumber = record.recordNumber;
        event.timeWritten = static_cast<uint64_t>(record.timeWritten);
        event.type = record.type;
        event.category = record.category;
        event.eventId = record.eventId;
        event.source = Clipped(record.source);
        event.userSid = record.userSid;
        for (size_t i = 0; i < record.strings.size() && i < kMaxStrings; ++i) {
            event.strings.push_back(Clipped(record.strings[i]));
        }
        std::u16string text;
        event.formatted = Succeeded(FormatEventText(record, text)) ? 1 : 0;
        if (event.formatted) {
            event.text = Clipped(text);
        }
        const size_t size = WireSize(event);
        if (!reply.events.empty() && used + size > remote::EventBatchBytes) {
            break;
        }
        used += size;
        reply.events.push_back(std::move(event));
        ++next;
    }
    reply.index = next;
    reply.status = next < records.size() ? Status::MoreData : Status::Success;
}

} // namespace platform::bridge
