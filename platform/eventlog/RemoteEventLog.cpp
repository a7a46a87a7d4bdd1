/*
 * Fetches another computer's event log in pages and turns the replies into local records.
 * ReadRemoteEventLog repeats one request, moving its index on to where the last reply stopped,
 * until the remote side reports Success in place of MoreData. Records and texts are gathered
 * aside, so an error on a later page leaves the caller's vectors unchanged.
 */
#include "platform/eventlog/RemoteEventLog.h"

#include "platform/remote/SessionPool.h"

namespace platform {

Status ReadRemoteEventLog(const std::u16string& computer, const std::u16string& source,
                          std::vector<EventRecord>& records,
                          std::vector<std::optional<std::u16string>>& texts) {
    std::vector<EventRecord> readRecords;
    std::vector<std::optional<std::u16string>> readTexts;
    remote::Request request;
    request.kind = remote::MessageKind::EventRead;
    request.name = source;
    request.index = 0;
    for (;;) {
        remote::Reply reply;
        const Status s = remote::CallRemote(computer, request, reply);
        if (s != Status::Success && s != Status::MoreData) {
            return Fail(s);
        }
        for (auto& event : reply.events) {
            EventRecord record;
            record.recordNumber = event.recordNumber;
            record.timeWritten = static_cast<int64_t>(event.timeWritten);
            record.type = static_cast<uint16_t>(event.type);
            record.category = static_cast<uint16_t>(event.category);
            record.eventId = event.eventId;
            record.source = std::move(event.source);
            record.userSid = std::move(event.userSid);
            record.strings = std::move(event.strings);
            readRecords.push_back(std::move(record));
            // One text slot is added per record, so both vectors share their indexes. A missing
            // text is nullopt, distinct from a text that is empty.
            readTexts.push_back(event.formatted != 0 ? std::optional(std::move(event.text))
                                                     : std::nullopt);
        }
        // A bridge that does not move on would never end this loop.
        if (s == Status::Success || reply.index <= request.index) {
            break;
        }
        // A reply to index 0 that returns index 40 makes the next request start at 40.
        request.index = reply.index;
    }
    records = std::move(readRecords);
    texts = std::move(readTexts);
    return Status::Success;
}

} // namespace platform
