#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/Fleet.h"
#include "kelvantab/RunLines.h"
#include "platform/common/Text.h"
#include "store/ComputerStatus.h"
#include "store/ServiceKeys.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t FailureWindow = 24 * 3600;

// Why the computer's service manager gave no state.
std::string Unread(platform::Status status, const std::string& where) {
    switch (status) {
    case platform::Status::NotFound:
    case platform::Status::ServiceDoesNotExist:
        return "the kelvand service is not installed on " + where;
    case platform::Status::AccessDenied:
        return "not an administrator of " + where;
    case platform::Status::Unreachable:
        return "cannot reach " + where;
    case platform::Status::Timeout:
        return "no answer from " + where;
    case platform::Status::RpcUnavailable:
        return "no service manager (platformd) runs on " + where;
    default:
        return "the service manager of " + where + " did not answer (error " +
               std::to_string(platform::Code(status)) + ")";
    }
}

std::string RunJsonBrief(const RunRecord& run) {
    return "{\"run\":" + std::to_string(run.run) + ",\"account\":" +
           platform::JsonString(run.account) + ",\"entry\":" + std::to_string(run.entry) +
           ",\"start\":" + std::to_string(run.start) + ",\"end\":" + std::to_string(run.end) +
           ",\"result\":" + platform::JsonString(platform::FromUtf8(EndingText(run))) +
           ",\"failed\":" + (RunFailed(run) ? "true" : "false") + "}";
}

} // namespace

int StatusCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 0, 0))
        return ExitBadInput;
    std::u16string computer = platform::FromUtf8(invocation.computer);
    if (computer.empty())
        GetLocalComputerName(computer);
    const std::string where = platform::ToUtf8(computer);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const ComputerStatus status = ReadComputerStatus(computer, now - FailureWindow);
    if (!platform::Succeeded(status.reached))
        return Report(ExitFailed, Unread(status.reached, where));
    const bool history = platform::Succeeded(status.historyRead);
    if (invocation.json) {
        std::string json = "{\"computer\":" + platform::JsonString(computer) +
                           ",\"service\":\"" + ServiceStateName(status.state) + "\"";
        json += ",\"entries\":" +
                (status.scheduleRead ? std::to_string(status.entries) : std::string("null"));
        json += ",\"accounts\":" +
                (status.scheduleRead ? std::to_string(status.accounts) : std::string("null"));
        json += ",\"lastRun\":" + (status.lastRun ? RunJsonBrief(*status.lastRun) : "null");
        json += ",\"failedLastDay\":";
        if (history) {
            json += "[";
            for (size_t i = 0; i < status.failures.size(); ++i)
                json += (i ? "," : "") + RunJsonBrief(status.failures[i]);
            json += "]";
        } else {
            json += "null";
        }
        std::printf("%s}\n", json.c_str());
        return ExitDone;
    }
    std::string line = ServiceStateName(status.state);
    line += status.scheduleRead ? ", " + std::to_string(status.entries) + " entries in " +
                                      std::to_string(status.accounts) + " accounts"
                                : ", the schedule could not be read";
    if (history) {
        line += status.lastRun ? ", last run " + LocalTimeText(status.lastRun->start) + " " +
                                     EndingText(*status.lastRun)
                               : ", no run yet";
        line += ", " + std::to_string(status.failures.size()) + " failed in 24 h";
    } else if (status.state == 4) {
        line += ", the history could not be read";
    }
    std::printf("%s\n", line.c_str());
    if (!FleetMember() && history && !status.failures.empty()) {
        std::printf("\nFailed in the last 24 hours:\n%s\n", RunHeader().c_str());
        for (const RunRecord& run : status.failures)
            std::printf("%s\n", RunRow(run).c_str());
    }
    return ExitDone;
}
