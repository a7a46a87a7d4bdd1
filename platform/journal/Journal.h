#pragma once

#include "platform/common/Status.h"

#include <string>
#include <utility>
#include <vector>

namespace platform {

// The system's journal and, where no journal runs, its syslog daemon: the
// two places an administrator of a Linux machine looks for what a daemon
// did. Both are sent to without blocking the caller for long; a message
// that cannot be delivered is dropped by the sender (the caller's own
// records are elsewhere), and the result says so.

// One field of a journal record: NAME (upper-case letters, digits and '_',
// not starting with '_') and its value, which may hold any bytes.
using JournalField = std::pair<std::string, std::string>;

// Syslog's priorities, as the journal's PRIORITY field takes them too.
enum class LogPriority : int {
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6,
};

// True when a journal takes records on this machine (its socket exists).
bool JournalRunning();

// Sends one record to the journal through libsystemd, opened when first
// needed. `fields` should hold MESSAGE; PRIORITY is added from `priority`.
// NotFound when libsystemd or the journal is missing, Failed when the
// journal refused the record.
Status SendJournalRecord(LogPriority priority, const std::vector<JournalField>& fields);

// Sends one message to the syslog daemon listening on the datagram socket
// `socketPath` (normally /dev/log), with facility cron, as `tag[pid]`.
// Control characters in `text` are sent as spaces, so one message is one
// line of the daemon's file. NotFound when nothing listens there.
Status SendSyslogMessage(const std::string& socketPath, LogPriority priority,
                         const std::string& tag, const std::string& text);

} // namespace platform
