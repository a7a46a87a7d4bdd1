#pragma once

#include "platform/security/Security.h"

#include <cstdint>
#include <string>
#include <vector>

// The levels of LogEvent, with the event type each one uses.
enum LogLevel : int {
    LevelError = 0,       // error event
    LevelInformation = 1, // information event
    LevelTrace = 2,       // information event, written only in trace mode
    LevelTaskRun = 3,     // information event MsgTaskRun with the owner's identifier
    LevelWarning = 4,     // warning event, with insertion strings of its own
};

// The output modes, process-wide. They are set before RunService starts
// (by the command line or the first start parameter) and never change after.
void SetDebugMode(bool on);
void SetTraceMode(bool on);
void SetLogfileMode(bool on);
bool IsDebugMode();
bool IsTraceMode();
bool IsLogfileMode();

// The service's one reporting routine, callable from any thread. In the
// event-log mode (neither debug nor logfile) it writes message `id` of the
// program's table to the Application log, with the service name as the
// insertion string, or at LevelTaskRun message MsgTaskRun with `text` as the
// insertion string and `user` as the event's user. In logfile mode it writes
// `text` as one line of the log file, in debug mode it prints it; both take
// every level, trace included.
//
// Event-log records are queued and written by a thread of their own
// (EventLogQueue): the call never waits for the log.
void LogEvent(int level, uint32_t id, const std::u16string& text,
              const platform::Sid* user = nullptr);

// A record whose message has insertion strings of its own, the first of
// them the service name: `strings` follow it. In logfile and debug mode
// `text` is the line.
void LogEventWith(int level, uint32_t id, const std::u16string& text,
                  const std::vector<std::u16string>& strings);

// Waits, at most timeoutMs, until the queued records are in the event log;
// true when they are. The service does this last, after its stop.
bool FlushEventLog(uint32_t timeoutMs);

// The thread's last platform error at the last LogEvent in event-log mode:
// the exit code the service reports when it stops.
uint32_t LastLoggedError();

// Registers this program as the event source of its messages, with the
// program file that carries the table. False after a failure (printed in
// debug mode).
bool EnsureEventSource();

// Closes the log file of the logfile mode; a later message opens it again.
void CloseLogFile();

// Where the logfile mode writes, as a Windows path of this computer.
inline constexpr char16_t LogFilePath[] = u"d:\\winnt\\cron\\crond.log";

// The registration of the event source and the program file it names.
inline constexpr char16_t EventSourceKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kelvand2";
inline constexpr char16_t EventMessageFile[] = u"%SystemRoot%\\System32\\kelvand2.exe";
