#include "service/ServiceStatus.h"

#include "service/Logging.h"
#include "service/Messages.h"

#include <mutex>

namespace {

// The control handler and the service thread both report; the manager sends
// no control while the service starts, and the lock covers the rest.
std::mutex g_statusLock;
platform::ServiceStatusRecord g_record; // guarded by g_statusLock
platform::ServiceStatusHandle g_handle; // guarded by g_statusLock
uint32_t g_nextCheckPoint = 1;          // guarded by g_statusLock; never reset
StatusSink g_sink;                      // guarded by g_statusLock
bool g_stoppedSent = false;             // guarded by g_statusLock; the final report went out

} // namespace

void InitialiseStatusRecord(platform::ServiceStatusHandle handle) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_handle = handle;
    g_record.serviceType = platform::ServiceOwnProcess;
    g_record.serviceSpecificExitCode = 0;
}

uint32_t CurrentServiceState() {
    std::lock_guard<std::mutex> lock(g_statusLock);
    return g_record.currentState;
}

void SetCurrentServiceState(uint32_t state) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_record.currentState = state;
}

bool ReportStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
    if (IsDebugMode()) {
        return true;
    }
    platform::Status sent;
    {
        std::lock_guard<std::mutex> lock(g_statusLock);
        // Stopped, sent by the service thread once the body has returned, is
        // the last report. The stop control's own report follows the stop
        // sequence, which the body may outrun; sent after it, that report
        // would replace the exit code, or even the state.
        if (g_stoppedSent) {
            return true;
        }
        g_record.controlsAccepted = state == platform::ServiceStartPending ? 0 : AcceptedControls;
        g_record.currentState = state;
        g_record.exitCode = exitCode;
        g_record.waitHint = waitHint;
        if (state == platform::ServiceRunning || state == platform::ServiceStopped) {
            g_record.checkPoint = 0;
        } else {
            g_record.checkPoint = g_nextCheckPoint++;
        }
        sent = g_sink ? g_sink(g_handle, g_record) : platform::SetServiceStatus(g_handle, g_record);
        g_stoppedSent = state == platform::ServiceStopped && platform::Succeeded(sent);
    }
    if (!platform::Succeeded(sent)) {
        LogEvent(LevelError, MsgSetStatusFailed, u"ReportStatus: SetServiceStatus Failed");
        return false;
    }
    return true;
}

void SetStatusSink(StatusSink sink) {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_sink = std::move(sink);
}

void ResetStatusRecordForTesting() {
    std::lock_guard<std::mutex> lock(g_statusLock);
    g_record = {};
    g_handle = {};
    g_nextCheckPoint = 1;
    g_stoppedSent = false;
}
