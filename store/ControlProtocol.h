#pragma once

#include "platform/history/HistoryRun.h"

#include <cstdint>
#include <string>
#include <vector>

// The control pipe of the service, \\.\pipe\kelvand2.control: Run Now and
// the run history, for administrators only. One transaction per
// connection: the client writes one request message, the service answers
// with one reply message and disconnects.
//
// Every number is little-endian; a text is a u32 count of UTF-16 units and
// the units; a byte string is a u32 count and the bytes. A request:
//   u32 version (ControlVersion), u32 kind (ControlKind), then by kind:
//     RunNow   text account, u32 entry number
//     History  u32 scope (HistoryScope), text account, u32 entry number,
//              u32 count (at most MaxHistoryRuns; 0 means that many);
//              since version 3 also u32 failed only (0 or 1: the runs that
//              failed: an exit status other than 0, a signal, a time limit,
//              a refused logon, a program that could not start) and i64
//              since (the runs that started then or later; 0: any)
//     Output   u64 run
//     Running  nothing
//     Clock    nothing (version 2)
//     LastRuns nothing (version 2)
// A reply:
//   u32 version, u32 result (ControlResult), text message (empty on
//   success, else why), then, on success only, by the request's kind:
//     RunNow   u64 run of the new launch; a launch that did not start (a
//              failed logon, a program that could not be started, a run
//              skipped by the overlap rule) is recorded under its number
//              and answered Failed, the message naming the run and why
//     History, Running  u32 count, then each RunRecord: u64 run, text
//              account, u32 entry, text command, text ran as, text started
//              by, i64 start, i64 end, u64 duration ms, u32 ended (RunEnd),
//              i32 exit status, u32 signal, u64 output bytes, u64 dropped
//              bytes, u32 process id
//     Output   bytes output, u64 dropped bytes, u32 cut (0 or 1)
//     Clock    i64 the service's present moment (seconds since 1970 UTC),
//              text its time zone's name ("Europe/Berlin"; empty when it
//              has none), i32 the zone's offset from UTC at that moment in
//              seconds (east positive)
//     LastRuns like History: the newest run of each entry of the computer,
//              newest first, each without its command (the caller has it)
// A request that does not decode whole (a short or long message, a text
// or count past its limit, an unknown kind or scope, a kind newer than the
// request's version) gets BadRequest; a version the service does not speak
// (0 or past ControlVersion) gets BadVersion with the service's version in
// the reply's version field. A reply carries the request's version. A
// newer version adds kinds or fields at the end; it never changes what an
// older field means, and a request of an older kind goes out with that
// kind's version, so a service that speaks only version 1 still takes it.

inline constexpr char16_t ControlPipeName[] = u"\\\\.\\pipe\\kelvand2.control";
inline constexpr uint32_t ControlVersion = 3;
inline constexpr uint32_t MaxControlRequestSize = 4096;
// Below the pipe's largest message, with room for a full output.
inline constexpr uint32_t MaxControlReplySize = 200000;
inline constexpr uint32_t MaxHistoryRuns = 500;
// The entries of one computer a LastRuns reply can hold.
inline constexpr uint32_t MaxLastRuns = 2000;
inline constexpr uint32_t MaxZoneNameUnits = 256;
inline constexpr uint32_t MaxAccountNameUnits = 256;
inline constexpr uint32_t MaxKeptOutputBytes = 64 * 1024;

enum class ControlKind : uint32_t {
    RunNow = 1,
    History = 2,
    Output = 3,
    Running = 4,
    Clock = 5,    // version 2
    LastRuns = 6, // version 2
};

// The first version that has `kind`; 0 for a kind no version has.
uint32_t ControlKindVersion(ControlKind kind);
enum class HistoryScope : uint32_t { Computer = 0, Account = 1, Entry = 2 };

enum class ControlResult : uint32_t {
    Success = 0,
    BadRequest = 1, // the request did not decode or a field was out of range
    BadVersion = 2,
    NotFound = 3, // no such account, entry or run
    Refused = 4,  // the account is not allowed to have tasks
    Failed = 5,   // the service could not do it (see the message)
};

// Why a run ended, or that it has not.
enum class RunEnd : uint32_t {
    Running = 0,
    Finished = 1,       // the program ended by itself (exit status or signal)
    TimeLimit = 2,      // ended at the entry's TimeLimit
    OverlapStopped = 3, // stopped for a new run by Overlap 2
    ServiceStopped = 4, // still running when the service stopped
    LogonFailed = 5,    // never started: the entry's logon was refused
    NotStarted = 6,     // never started: the program could not be started
    OverlapSkipped = 7, // never started: a run was still going (Overlap 1)
};

// One run of an entry, as the history keeps it (its `ended` is a RunEnd).
using RunRecord = platform::HistoryRun;

// A run failed: an exit status other than 0, a signal, a time limit, a
// refused logon or a program that could not start. A skipped start, a run
// stopped for a newer one and a run the service's stop left are not
// failures of the task. The mail, the history's --failed, the metrics and
// the editor's overview all count by this.
bool RunFailed(const RunRecord& run);

struct ControlRequest {
    // 0: the kind's own version (ControlKindVersion), which the oldest
    // service that knows the kind speaks.
    uint32_t version = 0;
    ControlKind kind = ControlKind::Running;
    HistoryScope scope = HistoryScope::Computer;
    std::u16string account; // RunNow, History of an account or an entry
    uint32_t entry = 0;     // RunNow, History of an entry
    uint32_t count = 0;     // History
    bool failedOnly = false; // History, version 3: the failed runs only
    int64_t since = 0;       // History, version 3: runs that started then or later
    uint64_t run = 0;       // Output
};

struct ControlReply {
    uint32_t version = ControlVersion;
    ControlResult result = ControlResult::Success;
    std::u16string message;
    uint64_t run = 0;            // RunNow
    std::vector<RunRecord> runs; // History, Running
    std::vector<uint8_t> output; // Output
    uint64_t droppedBytes = 0;   // Output
    bool cut = false;            // Output: the kept part ends with the cut mark
    int64_t now = 0;             // Clock: seconds since 1970 UTC
    std::u16string zone;         // Clock: the zone's name, or empty
    int32_t utcOffset = 0;       // Clock: seconds east of UTC at `now`
};

// Encoders and decoders of the format above. Decoding fills the output
// only when the whole message decoded; it checks every field's limit.
std::vector<uint8_t> EncodeControlRequest(const ControlRequest& request);
ControlResult DecodeControlRequest(const uint8_t* bytes, size_t size, ControlRequest& request);
// The reply's payload is the one of `kind`, the request it answers.
std::vector<uint8_t> EncodeControlReply(ControlKind kind, const ControlReply& reply);
bool DecodeControlReply(ControlKind kind, const uint8_t* bytes, size_t size, ControlReply& reply);

// The version a reply to the request in `bytes` carries: the request's
// when the service speaks it, else the service's own.
uint32_t ControlReplyVersion(const uint8_t* bytes, size_t size);

// A list of runs carries each command cut to this many UTF-16 units, the
// cut ones ending in ListedCommandCutMark; the whole command stays in the
// history.
inline constexpr uint32_t MaxListedCommandUnits = 1024;
inline constexpr char16_t ListedCommandCutMark[] = u" [...]";

// Makes a successful reply of a list of runs (History, Running, LastRuns)
// fit one message of MaxControlReplySize: each record's command is cut to
// MaxListedCommandUnits and its names to MaxAccountNameUnits, then the
// records at the end of the list (the oldest) are left off until the rest
// fits. One record always fits, so a list that had any keeps its first.
void FitRunList(ControlKind kind, ControlReply& reply);

// A reply of one result with its message and no payload.
ControlReply ControlError(ControlResult result, std::u16string message);
