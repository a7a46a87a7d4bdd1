// test_service: a service program for the manager's tests. It runs under the
// control dispatcher, reports start pending and then running, accepts stop,
// pause, continue and shutdown, and writes what it receives to a trace file.
//
// Start parameters (after the service name):
//   --out=FILE       the trace file (default $PLATFORM_ROOT/<service name>.trace)
//   --linger=MS      stays MS milliseconds in each pending state
//   --hold-start=FILE  stays start pending until FILE exists
//   --no-shutdown    does not accept shutdown
//   --no-pause       does not accept pause and continue
//   --ignore-stop    accepts stop but never stops
//   --die-at-start   ends after its first report, without reporting stopped
//   --exit-code=N    the exit code of its last report
// Control 129 ends the process at once (exit status 9), without a report.
//
// Trace lines: "ARGS <arg>|<arg>|...", "PROCESS <pid> <argc> <argv[0]>",
// "CHANNEL_ENV set|unset" (as the service's own children would see it),
// "CONTROL <code>", "STOPPED", "DISPATCHER RETURNED". It also writes "test_service running" to its
// standard output.
// Outside the manager it prints "dispatcher: <code>" and exits with 3.
#include "platform/common/Text.h"
#include "platform/scm/ServiceControl.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace platform;

struct Options {
    std::string trace;
    int lingerMs = 0;
    std::string holdStart;
    bool acceptShutdown = true;
    bool acceptPause = true;
    bool ignoreStop = false;
    bool dieAtStart = false;
    uint32_t exitCode = 0;
};

std::mutex g_lock;
std::condition_variable g_stopRequested;
bool g_stop = false;
Options g_options;
ServiceStatusHandle g_handle;
ServiceStatusRecord g_status;
uint32_t g_checkpoint = 0;
int g_argc = 0;
std::string g_argv0;

void Trace(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (FILE* f = std::fopen(g_options.trace.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

uint32_t RunningControls() {
    return AcceptStop | (g_options.acceptPause ? AcceptPauseContinue : 0) |
           (g_options.acceptShutdown ? AcceptShutdown : 0);
}

void Report(uint32_t state, uint32_t waitHint = 0) {
    ServiceStatusRecord status;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_status.serviceType = ServiceOwnProcess;
        g_status.currentState = state;
        g_status.controlsAccepted =
            state == ServiceStartPending || state == ServiceStopped ? 0 : RunningControls();
        g_status.exitCode = state == ServiceStopped ? g_options.exitCode : 0;
        const bool settled =
            state == ServiceRunning || state == ServiceStopped || state == ServicePaused;
        g_status.checkPoint = settled ? 0 : ++g_checkpoint;
        g_status.waitHint = waitHint;
        status = g_status;
    }
    SetServiceStatus(g_handle, status);
}

void ReportCurrent() {
    ServiceStatusRecord status;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        status = g_status;
    }
    SetServiceStatus(g_handle, status);
}

void Linger() {
    if (g_options.lingerMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_options.lingerMs));
    }
}

// Pause and continue pass through their pending state on a thread of their
// own, so that the handler returns at once, as a handler should.
void Transition(uint32_t pending, uint32_t settled) {
    if (g_options.lingerMs == 0) {
        Report(settled);
        return;
    }
    Report(pending, 2000);
    std::thread([settled] {
        Linger();
        Report(settled);
    }).detach();
}

void Handle(uint32_t control) {
    Trace("CONTROL " + std::to_string(control));
    switch (control) {
    case ControlStop:
    case ControlShutdown:
        if (g_options.ignoreStop) {
            ReportCurrent();
            return;
        }
        Report(ServiceStopPending, 3000);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_stop = true;
        }
        g_stopRequested.notify_all();
        return;
    case ControlPause:
        return Transition(ServicePausePending, ServicePaused);
    case ControlContinue:
        return Transition(ServiceContinuePending, ServiceRunning);
    case 129:
        ::_exit(9);
    default:
        ReportCurrent();
        return;
    }
}

void ParseOptions(const std::vector<std::u16string>& args) {
    const char* root = std::getenv("PLATFORM_ROOT");
    g_options.trace = std::string(root ? root : ".") + "/" + ToUtf8(args[0]) + ".trace";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string arg = ToUtf8(args[i]);
        if (arg.rfind("--out=", 0) == 0) {
            g_options.trace = arg.substr(6);
        } else if (arg.rfind("--linger=", 0) == 0) {
            g_options.lingerMs = std::atoi(arg.c_str() + 9);
        } else if (arg.rfind("--hold-start=", 0) == 0) {
            g_options.holdStart = arg.substr(13);
        } else if (arg == "--no-shutdown") {
            g_options.acceptShutdown = false;
        } else if (arg == "--no-pause") {
            g_options.acceptPause = false;
        } else if (arg == "--ignore-stop") {
            g_options.ignoreStop = true;
        } else if (arg == "--die-at-start") {
            g_options.dieAtStart = true;
        } else if (arg.rfind("--exit-code=", 0) == 0) {
            g_options.exitCode = static_cast<uint32_t>(std::strtoul(arg.c_str() + 12, nullptr, 0));
        }
    }
}

void ServiceMain(const std::vector<std::u16string>& args) {
    ParseOptions(args);
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        joined += (i ? "|" : "") + ToUtf8(args[i]);
    }
    Trace("ARGS " + joined);
    Trace("PROCESS " + std::to_string(::getpid()) + " " + std::to_string(g_argc) + " " + g_argv0);
    Trace(std::string("CHANNEL_ENV ") +
          (std::getenv("PLATFORM_SERVICE_CHANNEL") ? "set" : "unset"));
    std::printf("test_service running\n");
    std::fflush(stdout);
    if (!Succeeded(RegisterServiceHandler(args[0], Handle, g_handle))) {
        Trace("REGISTER FAILED");
        return;
    }
    Report(ServiceStartPending, 3000);
    if (g_options.dieAtStart) {
        ::_exit(7);
    }
    while (!g_options.holdStart.empty() && ::access(g_options.holdStart.c_str(), F_OK) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Linger();
    if (g_options.lingerMs > 0) {
        Report(ServiceStartPending, 3000);
        Linger();
    }
    Report(ServiceRunning);
    {
        std::unique_lock<std::mutex> lock(g_lock);
        g_stopRequested.wait(lock, [] { return g_stop; });
    }
    Linger();
    Trace("STOPPED");
    Report(ServiceStopped);
}

} // namespace

int main(int argc, char** argv) {
    g_argc = argc;
    g_argv0 = argc > 0 ? argv[0] : "";
    Status status = StartServiceDispatcher(u"test_service", ServiceMain);
    if (!Succeeded(status)) {
        std::printf("dispatcher: %u\n", Code(status));
        return 3;
    }
    Trace("DISPATCHER RETURNED");
    return 0;
}
