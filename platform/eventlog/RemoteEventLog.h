#pragma once

#include "platform/eventlog/EventLog.h"

#include <optional>

namespace platform {

// Another computer's Application log, read by its bridge, with each
// record's text as that computer's message files give it (none where
// FormatEventText found no message there). Unreachable when the computer
// cannot be reached.
Status ReadRemoteEventLog(const std::u16string& computer, const std::u16string& source,
                          std::vector<EventRecord>& records,
                          std::vector<std::optional<std::u16string>>& texts);

} // namespace platform
