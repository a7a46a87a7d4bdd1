/*
 * Reads the service's state from a computer's service control manager, puts it into words, and
 * sends the service a change notice. A query opens the manager, then the service, and passes the
 * reported number through ServiceStateFromManager; ServiceStateText words the resulting code.
 * NotifyService takes a separate path over a named pipe and needs no manager handle. No state is
 * kept between calls, so each query reads afresh.
 */
#include "editor/ServiceState.h"

#include "platform/pipes/NamedPipe.h"
#include "platform/scm/ServiceControl.h"
#include "store/ServiceKeys.h"

#include <cstdint>

namespace {

// Sizes of the notification's request and reply.
constexpr uint32_t NotifyBufferSize = 80;

} // namespace

// The switch has no default, which lets a compiler warn when a new state lacks a text. A value
// outside the enumeration also ends at UNAVAILABLE.
QString ServiceStateText(ServiceState state) {
    switch (state) {
    case StateStopped:
        return QStringLiteral(" kelvand status:  STOPPED");
    case StateStartPending:
        return QStringLiteral(" kelvand status:  START PENDING");
    case StateStopPending:
        return QStringLiteral(" kelvand status:  STOP PENDING");
    case StateRunning:
        return QStringLiteral(" kelvand status:  RUNNING");
    case StatePausePending:
        return QStringLiteral(" kelvand status:  PAUSE PENDING");
    case StatePaused:
        return QStringLiteral(" kelvand status:  PAUSED");
    case StateUnavailable:
        break;
    }
    return QStringLiteral(" kelvand status:  UNAVAILABLE");
}

// Matches the manager's states by name, so the editor's own numbering need not agree with the
// manager's. A new ServiceState needs a case here as well as a text above.
ServiceState ServiceStateFromManager(uint32_t managerState) {
    switch (managerState) {
    case platform::ServiceStopped:
        return StateStopped;
    case platform::ServiceStartPending:
        return StateStartPending;
    case platform::ServiceStopPending:
        return StateStopPending;
    case platform::ServiceRunning:
        return StateRunning;
    case platform::ServicePausePending:
        return StatePausePending;
    case platform::ServicePaused:
        return StatePaused;
    default:
        // Continue pending is shown as unavailable, as is anything unknown.
        return StateUnavailable;
    }
}

ServiceState QueryServiceState(const std::u16string& computer, platform::Status* why) {
    platform::Status ignored = platform::Status::Success;
    // Each step below overwrites this status and returns on failure, so `why` ends up with the
    // step that failed, or Success after all three.
    platform::Status& status = why != nullptr ? *why : ignored;
    platform::ServiceHandle manager;
    // Read access is enough for a query, so the state can be shown to a user who may not control
    // the service.
    status = platform::OpenServiceManager(computer, platform::ManagerReadAccess, manager);
    if (!platform::Succeeded(status)) {
        return StateUnavailable;
    }
    platform::ServiceHandle service;
    status = platform::OpenService(manager, ServiceName, platform::ServiceReadAccess, service);
    if (!platform::Succeeded(status)) {
        return StateUnavailable;
    }
    platform::ServiceStatusRecord record;
    status = platform::QueryServiceStatus(service, record);
    if (!platform::Succeeded(status)) {
        return StateUnavailable;
    }
    // This can still be StateUnavailable although `why` says Success, when the manager reports a
    // state that has no code here.
    return ServiceStateFromManager(record.currentState);
}

platform::Status NotifyService(const std::u16string& computer) {
    // The path always names the computer, also the local one, so the call
    // goes the way a remote one would.
    std::u16string path = u"\\\\" + computer + u"\\pipe\\" + ServiceName;
    // The request goes out as 80 zero bytes; the call itself is the message. The reply needs a
    // buffer, but neither its contents nor bytesRead is looked at afterwards.
    uint8_t request[NotifyBufferSize] = {};
    uint8_t reply[NotifyBufferSize] = {};
    uint32_t bytesRead = 0;
    // A reply longer than ours still means the service heard us.
    platform::Status status =
        platform::CallNamedPipe(path, request, sizeof(request), reply, sizeof(reply), bytesRead, 0);
    // Other failures pass through unchanged, so the caller can report why the service was not
    // reached.
    return status == platform::Status::MoreData ? platform::Status::Success : status;
}
