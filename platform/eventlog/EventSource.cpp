#include "platform/eventlog/EventLog.h"

#include "platform/common/Text.h"
#include "platform/eventlog/EventLogDatabase.h"
#include "platform/remote/Computer.h"
#include "platform/root/Root.h"
#include "platform/security/Security.h"

#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace platform {

namespace {

// The platform refuses a report with more insertion strings than this.
constexpr size_t kMaxStrings = 256;

// The process keeps one connection to its computer's log: opening one per
// report would cost more than the report. It follows the root the process
// uses and is opened afresh in a forked child.
class SharedLog {
public:
    static SharedLog& Instance() {
        static SharedLog log;
        return log;
    }

    Status Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        return OpenLocked();
    }

    Status Append(std::vector<EventRecord>& records) {
        std::lock_guard<std::mutex> guard(m_lock);
        const Status s = OpenLocked();
        return Succeeded(s) ? m_db->AppendAll(records) : s;
    }

private:
    Status OpenLocked() {
        const std::string path = Root::EventLogFile();
        const pid_t pid = ::getpid();
        if (m_db != nullptr && m_path == path && m_pid == pid) {
            return Status::Success;
        }
        if (m_db != nullptr && m_pid != pid) {
            m_db->Abandon();
        }
        m_db.reset();
        const Status s = EventLogDatabase::Open(path, true, m_db);
        if (Succeeded(s)) {
            m_path = path;
            m_pid = pid;
        }
        return s;
    }

    std::mutex m_lock;
    std::unique_ptr<EventLogDatabase> m_db; // guarded by m_lock
    std::string m_path;                     // the file m_db has open
    pid_t m_pid = 0;                        // the process that opened it
};

int SyslogPriority(uint16_t type) {
    switch (type) {
    case EventError:
        return LOG_ERR;
    case EventWarning:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

// Mirrors the record to the system log where one listens. Without /dev/log
// the C library would try the console instead, which a service must not do.
void MirrorToSyslog(const EventRecord& record) {
    struct stat info;
    if (::stat("/dev/log", &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return;
    }
    std::u16string text;
    if (!Succeeded(FormatEventText(record, text))) {
        text.clear();
        for (const auto& s : record.strings) {
            text += (text.empty() ? u"" : u" ") + s;
        }
    }
    std::string line;
    for (char c : ToUtf8(text)) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r' || c == '\t') {
            line += ' ';
        } else {
            line += c;
        }
    }
    ::syslog(LOG_USER | SyslogPriority(record.type), "%s[0x%08x]: %s",
             ToUtf8(record.source).c_str(), record.eventId, line.c_str());
}

} // namespace

EventSource::~EventSource() = default;

// A moved-from source is closed, whatever the string's move leaves behind.
EventSource::EventSource(EventSource&& other) noexcept : m_source(std::move(other.m_source)) {
    other.m_source.clear();
}

EventSource& EventSource::operator=(EventSource&& other) noexcept {
    if (this != &other) {
        m_source = std::move(other.m_source);
        other.m_source.clear();
    }
    return *this;
}

Status EventSource::Register(const std::u16string& computer, const std::u16string& source,
                             EventSource& handle) {
    if (source.empty()) {
        return Fail(Status::InvalidParameter);
    }
    if (!IsLocalComputer(computer)) {
        // FIXME: another computer's log needs the remote transport.
        return Fail(Status::Unreachable);
    }
    // The platform accepts a source that has no registration; its records
    // then show their insertion strings only. Opening the log here makes a
    // log that cannot be written fail now rather than at the first report.
    const Status s = SharedLog::Instance().Open();
    if (!Succeeded(s)) {
        return Fail(s);
    }
    handle.m_source = source;
    return Status::Success;
}

Status EventSource::Report(uint16_t type, uint16_t category, uint32_t eventId,
                           const std::vector<uint8_t>& userSid,
                           const std::vector<std::u16string>& strings) const {
    return ReportAt(static_cast<int64_t>(std::time(nullptr)), type, category, eventId, userSid,
                    strings);
}

Status EventSource::ReportAt(int64_t timeWritten, uint16_t type, uint16_t category,
                             uint32_t eventId, const std::vector<uint8_t>& userSid,
                             const std::vector<std::u16string>& strings) const {
    std::vector<EventRecord> records(1);
    EventRecord& record = records[0];
    record.timeWritten = timeWritten;
    record.type = type;
    record.category = category;
    record.eventId = eventId;
    record.userSid = userSid;
    record.strings = strings;
    return ReportAll(records);
}

Status EventSource::ReportAll(std::vector<EventRecord>& records) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    for (EventRecord& record : records) {
        if (record.strings.size() > kMaxStrings) {
            return Fail(Status::InvalidParameter);
        }
        if (!record.userSid.empty() && !IsValidSid(record.userSid)) {
            return Fail(Status::InvalidSid);
        }
        record.source = m_source;
    }
    const Status s = SharedLog::Instance().Append(records);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    for (const EventRecord& record : records) {
        MirrorToSyslog(record);
    }
    return Status::Success;
}

} // namespace platform
