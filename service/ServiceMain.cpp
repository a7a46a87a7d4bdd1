#include "service/ServiceMain.h"

#include "platform/common/Text.h"
#include "platform/console/Console.h"
#include "platform/scm/ServiceControl.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunService.h"
#include "service/ServiceStatus.h"
#include "service/SharedObjects.h"
#include "store/ServiceKeys.h"

namespace {

// Pause freezes and continue resumes ChkRegChange and TimeKeeper; both are
// cooperative, at the workers' blocking calls, so a worker is never frozen
// while it owns CronFileMutex or a lock this handler needs. The listener
// goes on taking notifications while paused: a frozen one left clients to
// time out, and the change they announced was never picked up. What it
// takes stays signalled in hRegChange for the rebuild after the continue.
void SuspendWorkers() {
    WorkerThreads workers = SharedObjects::Get().Workers();
    for (const auto& thread : {workers.regChange, workers.timeKeeper}) {
        if (thread) {
            thread->Suspend();
        }
    }
}

void ResumeWorkers() {
    WorkerThreads workers = SharedObjects::Get().Workers();
    for (const auto& thread : {workers.timeKeeper, workers.regChange}) {
        if (thread) {
            thread->Resume();
        }
    }
}

} // namespace

void ApplyStartParameter(const std::u16string& parameter) {
    if (parameter.empty() || (parameter[0] != u'-' && parameter[0] != u'/')) {
        return;
    }
    const std::u16string word = parameter.substr(1);
    if (platform::EqualsNoCase(word, u"trace")) {
        SetTraceMode(true);
    } else if (platform::EqualsNoCase(word, u"logfile")) {
        SetLogfileMode(true);
    }
}

void CronServiceMain(const std::vector<std::u16string>& args) {
    if (args.size() > 1) {
        ApplyStartParameter(args[1]);
    }
    platform::ServiceStatusHandle handle;
    if (!platform::Succeeded(
            platform::RegisterServiceHandler(ServiceName, HandleControl, handle))) {
        return;
    }
    InitialiseStatusRecord(handle);
    if (ReportStatus(platform::ServiceStartPending, 0, 3000)) {
        RunService(args);
    }
    ReportStatus(platform::ServiceStopped, LastLoggedError(), 0);
}

void HandleControl(uint32_t control) {
    switch (control) {
    case platform::ControlStop:
        SetCurrentServiceState(platform::ServiceStopPending);
        LogEvent(LevelInformation, MsgStopRequested, u"kelvand Stop Requested");
        RequestServiceStop();
        break;
    case platform::ControlPause:
        if (CurrentServiceState() == platform::ServiceRunning) {
            SuspendWorkers();
            SetCurrentServiceState(platform::ServicePaused);
            LogEvent(LevelInformation, MsgPauseRequested, u"kelvand Pause Requested");
        }
        break;
    case platform::ControlContinue:
        if (CurrentServiceState() == platform::ServicePaused) {
            ResumeWorkers();
            SetCurrentServiceState(platform::ServiceRunning);
            LogEvent(LevelInformation, MsgResumeRequested, u"kelvand Resume Requested");
        }
        break;
    case platform::ControlShutdown:
        SetCurrentServiceState(platform::ServiceStopPending);
        LogEvent(LevelInformation, MsgShutdownRequested, u"kelvand Shutdown Requested");
        RequestServiceStop();
        break;
    default:
        // Interrogate, and anything unknown: only the report below.
        break;
    }
    ReportStatus(CurrentServiceState(), 0, 0);
}

void DebugService(const std::vector<std::u16string>& args) {
    platform::ConsolePrint(u"Debugging " + std::u16string(ServiceDisplayName) + u"\n");
    platform::SetConsoleControlHandler(HandleConsoleControl);
    RunService(args);
}

bool HandleConsoleControl(uint32_t event) {
    // A console closed or a system going down (SIGTERM) ends the body in
    // order as Ctrl+C does; left to the default, the process died without
    // its teardown, its tasks' records and its log file's last lines.
    switch (event) {
    case platform::CtrlCEvent:
    case platform::CtrlBreakEvent:
    case platform::CtrlCloseEvent:
    case platform::CtrlShutdownEvent:
        break;
    default:
        return false;
    }
    platform::ConsolePrint(u"Stopping " + std::u16string(ServiceDisplayName) + u"\n");
    RequestServiceStop();
    return true;
}
