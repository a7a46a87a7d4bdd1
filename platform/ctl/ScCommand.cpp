// platformctl sc: registers, starts, controls, queries and removes services
// through the computer's service control manager.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/scm/ServiceControl.h"
#include "platform/scm/ServiceRights.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace platform;

namespace {

// Exit statuses. kUsage comes only from argument parsing, before the manager is opened, so a 2
// means that nothing was asked of it. kRefused covers failed calls as well as a wait that timed
// out or ended in a stopped service.
constexpr int kSuccess = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// How long --wait waits for the state a request leads to, and how often it
// looks: often at first, so that a script learns of a quick start when it
// happens rather than up to a whole step later (a query is one round trip to
// the manager), then seldom for the starts that take long anyway.
constexpr auto kWaitLimit = std::chrono::seconds(30);
// At these steps a full wait makes at most about 400 queries in the first 2 seconds and about 280
// in the remaining 28.
constexpr auto kQuickWaitStep = std::chrono::milliseconds(5);
constexpr auto kQuickWaitTime = std::chrono::seconds(2);
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// The optional fields keep "not given" apart from a given zero or empty text, so Create fills in
// defaults only for what was left out: --start 0 stays 0.
struct ScArguments {
    std::string action;
    std::string name;
    std::optional<std::string> binPath;
    std::optional<std::string> displayName;
    std::optional<uint32_t> type;
    std::optional<uint32_t> start;
    std::optional<uint32_t> error;
    bool wait = false;
    std::vector<std::string> startArgs;
};

int UsageError(const std::string& why) {
    std::fprintf(stderr, "platformctl sc: %s\n", why.c_str());
    std::fprintf(stderr, "usage: platformctl sc create NAME --binpath PATH [--display-name TEXT] "
                         "[--type N] [--start N] [--error N]\n"
                         "       platformctl sc start NAME [ARG...] [--wait]\n"
                         "       platformctl sc stop|pause|continue NAME [--wait]\n"
                         "       platformctl sc query|qc|delete NAME\n");
    return kUsage;
}

// One line naming what failed and the system's text for why.
int Failure(const std::string& what, Status s) {
    std::string text = ToUtf8(FormatStatusText(Code(s)));
    // Trailing line ends are cut so that the error number stays on the same line as the text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::fprintf(stderr, "platformctl sc: %s: %s (error %u)\n", what.c_str(),
                 text.empty() ? "failed" : text.c_str(), Code(s));
    return kRefused;
}

const char* StateName(uint32_t state) {
    // Ordered by state number, with the first state at index 0: state 4 picks names[3], "RUNNING".
    // The range test keeps 0 and unknown higher numbers from indexing outside the table.
    static const char* const names[] = {"STOPPED", "START_PENDING",    "STOP_PENDING",
                                        "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING",
                                        "PAUSED"};
    return state >= ServiceStopped && state <= ServicePaused ? names[state - 1] : "UNKNOWN";
}

void PrintStateLine(const std::string& name, const ServiceStatusRecord& status) {
    std::printf("%s\t%u\t%s\n", name.c_str(), status.currentState, StateName(status.currentState));
}

bool ParseNumber(const std::string& text, uint32_t& value) {
    // strtoull accepts a minus sign and wraps the result, so "-18446744073709551615" would come
    // back as 1. A leading sign is therefore refused before the call.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise look like a bad number.
    errno = 0;
    // Base 0 lets the prefix decide: "16", "0x10" and "020" all mean sixteen. The end pointer must
    // reach the terminator, so "3x" is refused rather than read as 3.
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > UINT32_MAX) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

// Reads option and value in pairs starting at `from`. A value is taken as it stands, even if it
// begins with "--", and a repeated option replaces the earlier one.
bool ParseCreateOptions(const std::vector<std::string>& args, size_t from, ScArguments& parsed,
                        std::string& why) {
    for (size_t i = from; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) {
            why = "option " + option + " needs an argument";
            return false;
        }
        const std::string& value = args[i + 1];
        // Points at the field a numeric option fills, or is null for the text options and unknown
        // words. The field is written only after the number has parsed.
        std::optional<uint32_t>* number = option == "--type"    ? &parsed.type
                                          : option == "--start" ? &parsed.start
                                          : option == "--error" ? &parsed.error
                                                                : nullptr;
        if (number) {
            uint32_t n = 0;
            if (!ParseNumber(value, n)) {
                why = "'" + value + "' is not a number for " + option;
                return false;
            }
            *number = n;
        } else if (option == "--binpath") {
            parsed.binPath = value;
        } else if (option == "--display-name") {
            parsed.displayName = value;
        } else {
            why = "unknown option '" + option + "'";
            return false;
        }
    }
    // An empty path counts as a missing one. Create relies on this check when it dereferences
    // binPath.
    if (!parsed.binPath || parsed.binPath->empty()) {
        why = "create needs --binpath PATH";
        return false;
    }
    return true;
}

// Walks the words once with `i`: action, optional --wait, name, then whatever the action allows.
// Actions outside the list are refused here, and RunScCommand depends on that for its last step.
bool ParseArguments(const std::vector<std::string>& args, ScArguments& parsed, std::string& why) {
    if (args.empty()) {
        why = "no action given";
        return false;
    }
    parsed.action = args[0];
    const bool waits = parsed.action == "start" || parsed.action == "stop" ||
                       parsed.action == "pause" || parsed.action == "continue";
    if (!waits && parsed.action != "create" && parsed.action != "query" && parsed.action != "qc" &&
        parsed.action != "delete") {
        why = "unknown action '" + parsed.action + "'";
        return false;
    }
    size_t i = 1;
    // Allows "start --wait NAME" besides "start NAME --wait". Only the actions that lead to a
    // state take the option; for query, qc, delete and create this word would be read as the
    // service name.
    if (waits && i < args.size() && args[i] == "--wait") {
        parsed.wait = true;
        ++i;
    }
    if (i >= args.size() || args[i].empty()) {
        why = "no service name given";
        return false;
    }
    parsed.name = args[i++];
    if (parsed.action == "create") {
        return ParseCreateOptions(args, i, parsed, why);
    }
    bool optionsEnded = false;
    for (; i < args.size(); ++i) {
        // Until "--" appears, --wait belongs to this tool even between service arguments. "start
        // NAME a --wait -- --wait b" waits and hands the service a, --wait and b. A second "--" is
        // passed on as well.
        if (!optionsEnded && waits && args[i] == "--wait") {
            parsed.wait = true;
        } else if (!optionsEnded && parsed.action == "start" && args[i] == "--") {
            optionsEnded = true;
        } else if (parsed.action == "start") {
            parsed.startArgs.push_back(args[i]);
        } else {
            why = "unexpected argument '" + args[i] + "'";
            return false;
        }
    }
    return true;
}

// Waits for `target`; prints the state it ends in.
int WaitForState(const ServiceHandle& service, const std::string& name, uint32_t target) {
    // The steady clock keeps the limit at 30 seconds even if the system time is changed during the
    // wait.
    const auto began = std::chrono::steady_clock::now();
    const auto giveUp = began + kWaitLimit;
    ServiceStatusRecord status;
    while (true) {
        Status s = QueryServiceStatus(service, status);
        if (!Succeeded(s)) {
            return Failure("cannot query service " + name, s);
        }
        if (status.currentState == target) {
            PrintStateLine(name, status);
            return kSuccess;
        }
        // This has to come after the test for the target, because for "stop" the stopped state is
        // the success. For the other targets a stopped service ends the wait at once instead of
        // using up the time limit.
        if (status.currentState == ServiceStopped) {
            PrintStateLine(name, status);
            std::fprintf(stderr, "platformctl sc: service %s stopped (exit code %u)\n",
                         name.c_str(), status.exitCode);
            return kRefused;
        }
        // Looked at only after a fresh query, so a state reached during the last sleep still
        // counts as success. The wait can therefore run slightly over the limit.
        if (std::chrono::steady_clock::now() >= giveUp) {
            PrintStateLine(name, status);
            return Failure("service " + name + " did not reach " + StateName(target),
                           Status::Timeout);
        }
        const bool quick = std::chrono::steady_clock::now() - began < kQuickWaitTime;
        std::this_thread::sleep_for(quick ? kQuickWaitStep : kWaitStep);
    }
}

int Create(const ServiceHandle& manager, const ScArguments& args) {
    ServiceConfig config;
    config.name = FromUtf8(args.name);
    // The service name stands in only when --display-name was left out; an empty text given on
    // purpose is kept.
    config.displayName = FromUtf8(args.displayName.value_or(args.name));
    config.binaryPath = FromUtf8(*args.binPath);
    config.serviceType = args.type.value_or(ServiceOwnProcess);
    config.startType = args.start.value_or(StartDemand);
    config.errorControl = args.error.value_or(ErrorNormal);
    ServiceHandle service;
    Status s = CreateService(manager, config, ServiceAllAccess, service);
    return Succeeded(s) ? kSuccess : Failure("cannot create service " + args.name, s);
}

int Start(const ServiceHandle& service, const ScArguments& args) {
    std::vector<std::u16string> startArgs;
    for (const auto& arg : args.startArgs) {
        startArgs.push_back(FromUtf8(arg));
    }
    Status s = StartService(service, startArgs);
    if (!Succeeded(s)) {
        return Failure("cannot start service " + args.name, s);
    }
    // With --wait the exit status tells whether the service came to run. Without it, success means
    // only that the start request was accepted.
    if (args.wait) {
        return WaitForState(service, args.name, ServiceRunning);
    }
    // StartService gives back no status here, so one query supplies the line to print. It may well
    // show START_PENDING.
    ServiceStatusRecord status;
    s = QueryServiceStatus(service, status);
    if (!Succeeded(s)) {
        return Failure("cannot query service " + args.name, s);
    }
    PrintStateLine(args.name, status);
    return kSuccess;
}

// Sends one control request. `target` matters only with --wait; otherwise the status filled in by
// ControlService is printed, and the result is success even if the state is still a pending one.
int Control(const ServiceHandle& service, const ScArguments& args, uint32_t control,
            uint32_t target) {
    ServiceStatusRecord status;
    Status s = ControlService(service, control, status);
    if (!Succeeded(s)) {
        return Failure("cannot " + args.action + " service " + args.name, s);
    }
    if (args.wait) {
        return WaitForState(service, args.name, target);
    }
    PrintStateLine(args.name, status);
    return kSuccess;
}

int Query(const ServiceHandle& service, const ScArguments& args) {
    ServiceStatusRecord status;
    Status s = QueryServiceStatus(service, status);
    if (!Succeeded(s)) {
        return Failure("cannot query service " + args.name, s);
    }
    PrintStateLine(args.name, status);
    std::printf("CONTROLS_ACCEPTED\t0x%x\n", status.controlsAccepted);
    std::printf("CHECKPOINT\t%u\n", status.checkPoint);
    std::printf("WAIT_HINT\t%u\n", status.waitHint);
    std::printf("EXIT_CODE\t%u\n", status.exitCode);
    return kSuccess;
}

int QueryConfig(const ServiceHandle& service, const ScArguments& args) {
    ServiceConfig config;
    Status s = QueryServiceConfig(service, config);
    if (!Succeeded(s)) {
        return Failure("cannot query the configuration of service " + args.name, s);
    }
    std::printf("%s\n", ToUtf8(config.name).c_str());
    // Printed with its 0x prefix, which ParseNumber understands, so the value can be given back to
    // create --type unchanged.
    std::printf("TYPE\t0x%x\n", config.serviceType);
    std::printf("START_TYPE\t%u\n", config.startType);
    std::printf("ERROR_CONTROL\t%u\n", config.errorControl);
    std::printf("BINARY_PATH_NAME\t%s\n", ToUtf8(config.binaryPath).c_str());
    std::printf("DISPLAY_NAME\t%s\n", ToUtf8(config.displayName).c_str());
    std::printf("SERVICE_START_NAME\t%s\n", ToUtf8(config.accountName).c_str());
    return kSuccess;
}

// The access each action needs: queries ask for reading only, so that they
// work for everybody.
uint32_t ServiceAccessFor(const std::string& action) {
    using namespace platform::scm;
    // QueryStatus goes with each of the state-changing rights because Start and WaitForState query
    // through this same handle. Without it the request would be accepted and the query after it
    // refused.
    if (action == "start") {
        return ServiceRight::Start | ServiceRight::QueryStatus;
    }
    if (action == "stop") {
        return ServiceRight::Stop | ServiceRight::QueryStatus;
    }
    if (action == "pause" || action == "continue") {
        return ServiceRight::PauseContinue | ServiceRight::QueryStatus;
    }
    if (action == "delete") {
        // No status right is asked for, as nothing is queried on the way to DeleteService.
        return ServiceRight::Delete;
    }
    // Reached by query and qc. A new action without a branch above would also get a handle for
    // reading only.
    return ServiceReadAccess;
}

} // namespace

// Parses everything first, then opens the manager, then the service, then hands over to the
// function for the action. Each failure returns at once with its own message, and the returned
// number is the command's exit status.
int RunScCommand(const CommandContext& context, const std::vector<std::string>& args) {
    ScArguments parsed;
    std::string why;
    if (!ParseArguments(args, parsed, why)) {
        return UsageError(why);
    }
    ServiceHandle manager;
    // Only create changes the manager's own list through this handle, so the other actions ask for
    // reading.
    const uint32_t managerAccess = parsed.action == "create" ? ManagerAllAccess : ManagerReadAccess;
    Status s = OpenServiceManager(context.computer, managerAccess, manager);
    if (!Succeeded(s)) {
        return Failure("cannot open the service control manager", s);
    }
    // Must leave before OpenService, since the service to be created does not exist yet.
    if (parsed.action == "create") {
        return Create(manager, parsed);
    }
    ServiceHandle service;
    s = OpenService(manager, FromUtf8(parsed.name), ServiceAccessFor(parsed.action), service);
    if (!Succeeded(s)) {
        return Failure("cannot open service " + parsed.name, s);
    }
    if (parsed.action == "start") {
        return Start(service, parsed);
    }
    if (parsed.action == "stop") {
        return Control(service, parsed, ControlStop, ServiceStopped);
    }
    if (parsed.action == "pause") {
        return Control(service, parsed, ControlPause, ServicePaused);
    }
    if (parsed.action == "continue") {
        return Control(service, parsed, ControlContinue, ServiceRunning);
    }
    if (parsed.action == "query") {
        return Query(service, parsed);
    }
    if (parsed.action == "qc") {
        return QueryConfig(service, parsed);
    }
    // Delete is what remains after the other actions, with no test of its own. An action added to
    // ParseArguments but not dispatched above would therefore end up deleting the service, as far
    // as its access allows.
    Status deleted = DeleteService(service);
    return Succeeded(deleted) ? kSuccess : Failure("cannot delete service " + parsed.name, deleted);
}
