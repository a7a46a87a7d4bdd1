#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "store/ControlClient.h"
#include "store/OutputText.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

constexpr uint32_t kDefaultLast = 20;

// A number of at most `maxDigits` decimal digits; false for anything else.
bool DecimalNumber(const std::string& text, size_t maxDigits, uint64_t& value) {
    // The limit on digits keeps std::stoull from overflowing: 18 digits stay below 2^64, which has
    // 20. Signs and spaces are refused, leading zeros are accepted, and `value` is untouched on
    // failure.
    if (text.empty() || text.size() > maxDigits ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

std::u16string ComputerOf(const Invocation& invocation) {
    // The registry's name needs an administrator; the layer's falls back to
    // the host's, so a refused caller is still told where.
    return invocation.computer.empty() ? platform::LocalComputerName()
                                       : platform::FromUtf8(invocation.computer);
}

// One request; false after reporting why it got no answer, or the
// service's refusal. `status` is then the exit status.
bool Ask(const Invocation& invocation, const ControlRequest& request, ControlReply& reply,
         int& status) {
    const std::u16string computer = ComputerOf(invocation);
    const std::string where = platform::ToUtf8(computer);
    switch (CallControlPipe(computer, request, reply)) {
    case platform::Status::Success:
        break;
    case platform::Status::NotFound:
        status = Report(ExitFailed, "the service is not running on " + where);
        return false;
    case platform::Status::AccessDenied:
        status = Report(ExitFailed, where + ": Access is denied.");
        return false;
    case platform::Status::Unreachable:
        status = Report(ExitFailed, "cannot reach " + where);
        return false;
    default:
        status = Report(ExitFailed, "the service of " + where + " did not answer");
        return false;
    }
    if (reply.result == ControlResult::BadVersion) {
        status = Report(ExitFailed, "the service of " + where +
                                        " is older than this kelvantab and does not take this "
                                        "request (--failed and --since need version 3)");
        return false;
    }
    if (reply.result != ControlResult::Success) {
        status = Report(reply.result == ControlResult::BadRequest ? ExitBadInput : ExitFailed,
                        platform::ToUtf8(reply.message));
        return false;
    }
    return true;
}

// The moment --since names: a local date, a local date and time (minutes,
// seconds optional), "today", "yesterday", or a span back from now such as
// -24h, -30m, -7d. False for anything else.
bool SinceTime(const std::string& text, int64_t now, int64_t& since) {
    if (text.size() >= 3 && text[0] == '-') {
        uint64_t count = 0;
        const char unit = text.back();
        const uint64_t scale = unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
        if (scale == 0 || !DecimalNumber(text.substr(1, text.size() - 2), 6, count)) {
            return false;
        }
        since = now - static_cast<int64_t>(count * scale);
        return true;
    }
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(now);
    localtime_r(&t, &local);
    if (text == "today" || text == "yesterday") {
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_mday -= text == "yesterday" ? 1 : 0;
        local.tm_isdst = -1;
        since = static_cast<int64_t>(std::mktime(&local));
        return true;
    }
    std::tm when{};
    when.tm_isdst = -1;
    for (const char* form : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M:%S",
                             "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        std::tm parsed{};
        const char* end = strptime(text.c_str(), form, &parsed);
        if (end != nullptr && *end == '\0') {
            when = parsed;
            when.tm_isdst = -1;
            since = static_cast<int64_t>(std::mktime(&when));
            return since != -1;
        }
    }
    return false;
}

std::string LocalTimeText(int64_t seconds) {
    // A time of 0 means that there is none to show.
    if (seconds == 0) {
        return "-";
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    // The format gives 19 characters for a four-digit year, which is the width of the START column
    // in both tables.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string DurationText(const RunRecord& run) {
    // A run that has not ended has no duration yet, whatever the record holds.
    if (run.ended == uint32_t(RunEnd::Running)) {
        return "-";
    }
    char text[32];
    const uint64_t ms = run.durationMs;
    // Under a minute the time is shown in tenths of a second: 1234 ms gives "1.2s". From there on
    // it is minutes and whole seconds, with the rest cut off: 125900 ms gives 2 and 125 % 60 = 5,
    // so "2m05s". Minutes are not turned into hours; 3725000 ms is "62m05s".
    if (ms < 60000) {
        std::snprintf(text, sizeof text, "%.1fs", ms / 1000.0);
    } else {
        std::snprintf(text, sizeof text, "%llum%02llus",
                      static_cast<unsigned long long>(ms / 60000),
                      static_cast<unsigned long long>(ms / 1000 % 60));
    }
    return text;
}

std::string EndingText(const RunRecord& run) {
    // A signal takes precedence over the exit status. The text is made up front because three of
    // the endings below use it; the others leave it out.
    const std::string status = run.signal != 0 ? "signal " + std::to_string(run.signal)
                                               : "exit " + std::to_string(run.exitStatus);
    switch (static_cast<RunEnd>(run.ended)) {
    case RunEnd::Running:
        return "running";
    case RunEnd::Finished:
        return status;
    case RunEnd::TimeLimit:
        return "time limit, " + status;
    case RunEnd::OverlapStopped:
        return "stopped for a new run, " + status;
    case RunEnd::ServiceStopped:
        return "service stopped";
    case RunEnd::LogonFailed:
        return "logon failed";
    case RunEnd::NotStarted:
        return "not started";
    case RunEnd::OverlapSkipped:
        return "skipped, still running";
    }
    // The number comes from the service's reply, so it may be one that this switch does not know.
    return "?";
}

const char* EndingName(uint32_t ended) {
    // Indexed by the raw number, so the names have to stand in the order of RunEnd's values, and a
    // new ending needs its name added at the matching place. A number past the end gives
    // "unknown".
    static const char* const names[] = {"running",         "finished",        "time-limit",
                                        "overlap-stopped", "service-stopped", "logon-failed",
                                        "not-started",     "overlap-skipped"};
    return ended < std::size(names) ? names[ended] : "unknown";
}

// JsonString supplies the quotes around its text, while the name from EndingName gets them here.
// Values stay raw where the table dresses them up: times are numbers of seconds, and an empty
// `startedBy` is not turned into "schedule".
std::string RunJson(const RunRecord& run) {
    return "{\"run\":" + std::to_string(run.run) +
           ",\"account\":" + platform::JsonString(run.account) +
           ",\"entry\":" + std::to_string(run.entry) +
           ",\"command\":" + platform::JsonString(run.command) +
           ",\"ranAs\":" + platform::JsonString(run.ranAs) +
           ",\"startedBy\":" + platform::JsonString(run.startedBy) +
           ",\"start\":" + std::to_string(run.start) + ",\"end\":" + std::to_string(run.end) +
           ",\"durationMs\":" + std::to_string(run.durationMs) + ",\"ended\":\"" +
           EndingName(run.ended) + "\",\"exitStatus\":" + std::to_string(run.exitStatus) +
           ",\"signal\":" + std::to_string(run.signal) +
           ",\"outputBytes\":" + std::to_string(run.outputBytes) +
           ",\"droppedBytes\":" + std::to_string(run.droppedBytes) +
           ",\"processId\":" + std::to_string(run.processId) + "}";
}

void PrintJson(const std::vector<RunRecord>& runs) {
    std::string json = "[";
    for (size_t i = 0; i < runs.size(); ++i) {
        // The comma goes before each run but the first, so an empty list prints as "[]".
        json += (i ? "," : "") + RunJson(runs[i]);
    }
    std::printf("%s]\n", json.c_str());
}

int PrintOutput(const Invocation& invocation, const ControlRequest& scope) {
    ControlRequest request;
    request.kind = ControlKind::Output;
    int status = ExitDone;
    if (*invocation.output == "last") {
        ControlRequest newest = scope;
        newest.count = 1;
        ControlReply runs;
        if (!Ask(invocation, newest, runs, status)) {
            return status;
        }
        if (runs.runs.empty()) {
            return Report(ExitFailed, "no run recorded");
        }
        request.run = runs.runs[0].run;
    } else {
        if (!DecimalNumber(*invocation.output, 18, request.run)) {
            return Report(ExitBadInput, *invocation.output + ": not a run number");
        }
    }
    ControlReply reply;
    if (!Ask(invocation, request, reply, status)) {
        return status;
    }
    const std::string bytes(reply.output.begin(), reply.output.end());
    if (invocation.json) {
        // JSON holds text: bytes that are not UTF-8 read as U+FFFD there.
        std::printf("{\"run\":%llu,\"output\":%s,\"droppedBytes\":%llu,\"cut\":%s}\n",
                    static_cast<unsigned long long>(request.run),
                    platform::JsonString(platform::FromUtf8(bytes)).c_str(),
                    static_cast<unsigned long long>(reply.droppedBytes),
                    reply.cut ? "true" : "false");
        return ExitDone;
    }
    // A terminal obeys what a task wrote (a title, a clear, a request to
    // answer), so it gets the text shown, not the bytes; a pipe or a file
    // gets them as they are.
    const std::string shown =
        invocation.raw || isatty(STDOUT_FILENO) == 0 ? bytes : ShowableOutput(bytes);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    if (reply.droppedBytes != 0) {
        Warn(std::to_string(reply.droppedBytes) + " bytes after the kept part were dropped");
    }
    return ExitDone;
}

// Asks for a list of runs and prints it as JSON or, by `table`, as text.
int PrintRuns(const Invocation& invocation, const ControlRequest& request,
              void (*table)(const std::vector<RunRecord>&)) {
    ControlReply reply;
    int status = ExitDone;
    if (!Ask(invocation, request, reply, status)) {
        return status;
    }
    if (invocation.json) {
        PrintJson(reply.runs);
    } else {
        table(reply.runs);
    }
    return ExitDone;
}

} // namespace

int RunNowCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 2, 2)) {
        return ExitBadInput;
    }
    ControlRequest request;
    request.kind = ControlKind::RunNow;
    request.account = platform::FromUtf8(invocation.words[0]);
    request.entry = ParseEntryNumber(invocation.words[1]);
    // Whether the account and the entry exist is left to the service; only text that is no entry
    // number is refused here.
    if (request.entry == 0) {
        return Report(ExitBadInput, invocation.words[1] + ": not an entry number");
    }
    ControlReply reply;
    int status = ExitDone;
    if (!Ask(invocation, request, reply, status)) {
        return status;
    }
    if (invocation.json) {
        // The cast makes the argument fit %llu whatever type the platform uses for 64-bit numbers.
        std::printf("{\"run\":%llu}\n", static_cast<unsigned long long>(reply.run));
    } else {
        std::printf("run %llu started\n", static_cast<unsigned long long>(reply.run));
    }
    return ExitDone;
}

int HistoryCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 0, 2)) {
        return ExitBadInput;
    }
    ControlRequest request;
    request.kind = ControlKind::History;
    request.count = kDefaultLast;
    if (invocation.last) {
        uint64_t count = 0;
        if (!DecimalNumber(*invocation.last, 3, count) || count == 0 || count > MaxHistoryRuns) {
            return Report(ExitBadInput, "--last takes 1 to " + std::to_string(MaxHistoryRuns));
        }
        request.count = static_cast<uint32_t>(count);
    }
    if (!invocation.words.empty()) {
        request.scope = HistoryScope::Account;
        request.account = platform::FromUtf8(invocation.words[0]);
    }
    if (invocation.words.size() == 2) {
        request.scope = HistoryScope::Entry;
        request.entry = ParseEntryNumber(invocation.words[1]);
        if (request.entry == 0) {
            return Report(ExitBadInput, invocation.words[1] + ": not an entry number");
        }
    }
    if (invocation.raw && !invocation.output) {
        return Report(ExitBadInput, "--raw goes with --output");
    }
    request.failedOnly = invocation.failed;
    if (invocation.since &&
        (!SinceTime(*invocation.since, static_cast<int64_t>(std::time(nullptr)), request.since) ||
         request.since <= 0)) {
        return Report(ExitBadInput,
                      *invocation.since + ": not a time (2027-01-05, '2027-01-05 18:00', today, "
                                          "yesterday, -24h)");
    }
    if (invocation.output && (request.failedOnly || request.since != 0)) {
        return Report(ExitBadInput, "--failed and --since list runs; --output shows one");
    }
    if (invocation.output) {
        return PrintOutput(invocation, request);
    }
    return PrintRuns(invocation, request, [](const std::vector<RunRecord>& runs) {
        std::printf("%-8s %-12s %-6s %-19s %-9s %-28s %-12s %s\n", "RUN", "ACCOUNT", "ENTRY",
                    "START", "DURATION", "RESULT", "RAN AS", "STARTED BY");
        for (const RunRecord& run : runs) {
            std::printf(
                "%-8llu %-12s %-6u %-19s %-9s %-28s %-12s %s\n",
                static_cast<unsigned long long>(run.run), platform::ToUtf8(run.account).c_str(),
                run.entry, LocalTimeText(run.start).c_str(), DurationText(run).c_str(),
                EndingText(run).c_str(), platform::ToUtf8(run.ranAs).c_str(),
                run.startedBy.empty() ? "schedule" : platform::ToUtf8(run.startedBy).c_str());
        }
    });
}

int RunningCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 0, 0)) {
        return ExitBadInput;
    }
    ControlRequest request;
    request.kind = ControlKind::Running;
    // This table shows the process ID and command in place of duration and result, which a run
    // still going does not have.
    return PrintRuns(invocation, request, [](const std::vector<RunRecord>& runs) {
        std::printf("%-8s %-12s %-6s %-19s %-8s %s\n", "RUN", "ACCOUNT", "ENTRY", "START", "PID",
                    "COMMAND");
        for (const RunRecord& run : runs) {
            std::printf(
                "%-8llu %-12s %-6u %-19s %-8u %s\n", static_cast<unsigned long long>(run.run),
                platform::ToUtf8(run.account).c_str(), run.entry, LocalTimeText(run.start).c_str(),
                run.processId, platform::ToUtf8(run.command).c_str());
        }
    });
}
