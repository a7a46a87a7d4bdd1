/*
 * Sends each message of the service to the destinations chosen by process-wide flags. LogEvent and
 * LogEventWith both end in Log: with neither debug nor logfile mode set, the message becomes a
 * QueuedEvent for EventLogQueue, whose thread writes it; otherwise its text goes to the log file,
 * the console or both. The log file is opened by the first line that needs it and shared under one
 * lock.
 */
#include "service/Logging.h"

#include "platform/common/Status.h"
#include "platform/console/Console.h"
#include "platform/eventlog/EventLog.h"
#include "platform/paths/AdminFile.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "service/EventLogQueue.h"
#include "service/Messages.h"
#include "store/ServiceKeys.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> g_debug{false};
std::atomic<bool> g_trace{false};
std::atomic<bool> g_logfile{false};
// Last writer wins; it is read once, when the service reports stopped.
std::atomic<uint32_t> g_lastLoggedError{0};

// The log file is opened by whichever thread logs first; the lock keeps two
// first messages from opening it twice and keeps each line whole.
std::mutex g_logFileLock;
std::FILE* g_logFile = nullptr; // guarded by g_logFileLock

// Trace and task-run messages, like any level not named here, become information events.
uint16_t EventTypeFor(int level) {
    switch (level) {
    case LevelError:
        return platform::EventError;
    case LevelWarning:
        return platform::EventWarning;
    default:
        return platform::EventInformation;
    }
}

void WriteToEventLog(int level, uint32_t id, const std::u16string& text, const platform::Sid* user,
                     const std::vector<std::u16string>& strings) {
    // Saved first, before the calls below can change the thread's last error. Even a trace message
    // that is then discarded updates it.
    g_lastLoggedError = platform::LastError();
    if (level == LevelTrace && !g_trace) {
        return;
    }
    QueuedEvent event;
    // Stamped here and not by the writing thread, so a record that waits in the queue keeps the
    // time of its message.
    event.time = static_cast<int64_t>(std::time(nullptr));
    event.type = EventTypeFor(level);
    // At this level the caller's `id` and `strings` are ignored; a null `user` gives an empty Sid,
    // meaning none.
    if (level == LevelTaskRun) {
        event.id = MsgTaskRun;
        event.user = user ? *user : platform::Sid{};
        event.strings = {text};
    } else {
        // Neither `text` nor `user` reaches the record here. A MsgScheduleProblem logged with an
        // account, a key and a problem has four strings, the service name being the first.
        event.id = id;
        event.strings = {std::u16string(ServiceName)};
        event.strings.insert(event.strings.end(), strings.begin(), strings.end());
    }
    EventLogQueue::Instance().Push(std::move(event));
}

// Opens the log file at its end, so that the lines of earlier runs stay whole
// and a new run follows them. The lines are every command line the service
// starts: the file (and any folder made for it) is for root and the
// administrators only.
std::FILE* OpenLogFile() {
    std::string path;
    std::FILE* file = nullptr;
    if (!platform::Succeeded(platform::ToLinuxPath(LogFilePath, path)) ||
        !platform::Succeeded(platform::OpenAdminFileForAppend(path, file))) {
        return nullptr;
    }
    return file;
}

// Writes UTF-16 units low byte first: u'A' becomes 41 00 and the closing newline 0A 00. The line
// is built before the lock is taken, so that other threads wait only for the opening and the
// write.
void WriteToLogFile(const std::u16string& text) {
    std::vector<unsigned char> line;
    line.reserve((text.size() + 1) * 2);
    auto put = [&line](char16_t unit) {
        line.push_back(static_cast<unsigned char>(unit & 0xFF));
        line.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (char16_t unit : text) {
        put(unit);
    }
    put(u'\n');

    std::lock_guard<std::mutex> lock(g_logFileLock);
    if (g_logFile == nullptr) {
        g_logFile = OpenLogFile();
        if (g_logFile == nullptr) {
            return; // the next message tries again
        }
    }
    std::fwrite(line.data(), 1, line.size(), g_logFile);
    // Flushed under the lock, so each line has left the process's buffer before the next one
    // starts and is not lost if the process dies.
    std::fflush(g_logFile);
}

void Log(int level, uint32_t id, const std::u16string& text, const platform::Sid* user,
         const std::vector<std::u16string>& strings) {
    // The other two modes replace the event log, so g_lastLoggedError is not updated while either
    // is on. Both can be on together, and the text then goes to both.
    if (!g_debug && !g_logfile) {
        WriteToEventLog(level, id, text, user, strings);
    }
    if (g_logfile) {
        WriteToLogFile(text);
    }
    if (g_debug) {
        platform::ConsolePrint(text + u"\n");
    }
}

} // namespace

void SetDebugMode(bool on) {
    g_debug = on;
}
void SetTraceMode(bool on) {
    g_trace = on;
}
void SetLogfileMode(bool on) {
    g_logfile = on;
}
bool IsDebugMode() {
    return g_debug;
}
bool IsTraceMode() {
    return g_trace;
}
bool IsLogfileMode() {
    return g_logfile;
}

void LogEvent(int level, uint32_t id, const std::u16string& text, const platform::Sid* user) {
    Log(level, id, text, user, {});
}

// Passes no user, so records made this way name none.
void LogEventWith(int level, uint32_t id, const std::u16string& text,
                  const std::vector<std::u16string>& strings) {
    Log(level, id, text, nullptr, strings);
}

bool FlushEventLog(uint32_t timeoutMs) {
    return EventLogQueue::Instance().Flush(timeoutMs);
}

uint32_t LastLoggedError() {
    return g_lastLoggedError;
}

// Stops at the first failure and leaves in place whatever the earlier steps wrote.
bool EnsureEventSource() {
    platform::RegistryKey hive;
    platform::RegistryKey key;
    if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
        !platform::Succeeded(hive.Create(EventSourceKey, u"", key))) {
        if (g_debug) {
            platform::ConsolePrint(u"Failed to create registry key entries\n");
        }
        return false;
    }
    // Stored as an expandable string because the path contains %SystemRoot%, which whoever reads
    // the value has to expand.
    if (!platform::Succeeded(key.SetString(u"EventMessageFile", EventMessageFile,
                                           platform::ValueType::ExpandString))) {
        if (g_debug) {
            platform::ConsolePrint(u"Failed to set event message file\n");
        }
        return false;
    }
    // 7 is the sum of the error (1), warning (2) and information (4) types, the three that
    // EventTypeFor can return.
    if (!platform::Succeeded(key.SetDword(u"TypesSupported", 7))) {
        if (g_debug) {
            platform::ConsolePrint(u"Could not set up supported error log types\n");
        }
        return false;
    }
    return true;
}

void CloseLogFile() {
    std::lock_guard<std::mutex> lock(g_logFileLock);
    if (g_logFile != nullptr) {
        std::fclose(g_logFile);
        // Cleared under the same lock, so that the next WriteToLogFile opens the file again
        // instead of using a closed handle.
        g_logFile = nullptr;
    }
}
