#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// States, controls and bits as the manager speaks them.
enum ServiceState : uint32_t {
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    ServiceContinuePending = 5,
    ServicePausePending = 6,
    ServicePaused = 7,
};
enum ServiceControlCode : uint32_t {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
};
constexpr uint32_t AcceptStop = 1;
constexpr uint32_t AcceptPauseContinue = 2;
constexpr uint32_t AcceptShutdown = 4;
constexpr uint32_t ServiceOwnProcess = 0x10;
constexpr uint32_t ServiceInteractive = 0x100;
constexpr uint32_t StartAutomatic = 2;
constexpr uint32_t StartDemand = 3;
constexpr uint32_t StartDisabled = 4;
constexpr uint32_t ErrorNormal = 1;
constexpr uint32_t ManagerAllAccess = 0xF003F;
constexpr uint32_t ManagerReadAccess = 0x20015; // connect, enumerate, query
constexpr uint32_t ServiceAllAccess = 0xF01FF;
constexpr uint32_t ServiceReadAccess = 0x2008D; // query config and status, interrogate

struct ServiceStatusRecord {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t exitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

class ScmConnection;

// A handle to a computer's manager or to one of its services. Closed by its
// destructor.
class ServiceHandle {
public:
    ServiceHandle() = default;
    bool IsOpen() const { return m_connection != nullptr; }
    void Close();

    std::shared_ptr<ScmConnection> m_connection; // the manager of that computer
    std::u16string m_service;                    // empty for the manager itself
    uint32_t m_access = 0;                       // what the handle was opened for
};

// Opens the manager of a computer (empty or the local name: this one; else
// through the remote transport). RpcUnavailable when no manager runs there (Unreachable when the
// computer itself cannot be reached).
Status OpenServiceManager(const std::u16string& computer, uint32_t access, ServiceHandle& manager);

struct ServiceConfig {
    std::u16string name;
    std::u16string displayName;
    uint32_t serviceType = ServiceOwnProcess;
    uint32_t startType = StartDemand;
    uint32_t errorControl = ErrorNormal;
    std::u16string binaryPath;  // a Windows or a Linux path; Windows paths go through the drive map
    std::u16string accountName; // empty: the local system account (root)
};

// ServiceExists when the name is registered; AccessDenied for non-administrators.
Status CreateService(const ServiceHandle& manager, const ServiceConfig& config, uint32_t access,
                     ServiceHandle& service);
// ServiceDoesNotExist when it is not registered.
Status OpenService(const ServiceHandle& manager, const std::u16string& name, uint32_t access,
                   ServiceHandle& service);
// ServiceAlreadyRunning when it is not stopped.
Status StartService(const ServiceHandle& service, const std::vector<std::u16string>& args);
// status is filled whenever the manager answered (also on refusal).
Status ControlService(const ServiceHandle& service, uint32_t control, ServiceStatusRecord& status);
Status QueryServiceStatus(const ServiceHandle& service, ServiceStatusRecord& status);
Status QueryServiceConfig(const ServiceHandle& service, ServiceConfig& config);
// Removes the registration values; the service's own subkeys and data stay.
// A running service is deleted once it has stopped.
Status DeleteService(const ServiceHandle& service);

// --- The service program's side ---------------------------------------------

using ServiceMainRoutine = std::function<void(const std::vector<std::u16string>& args)>;
using ServiceHandlerRoutine = std::function<void(uint32_t control)>;

// Connects to the manager through the control channel it passed to this
// program, runs `main` on a thread of its own with the start parameters (the
// service name first) and serves controls on the calling thread until the
// service reports stopped. DispatcherNotConnected at once when the program
// was not started by the manager.
Status StartServiceDispatcher(const std::u16string& serviceName, ServiceMainRoutine main);

// The status handle of the running service.
struct ServiceStatusHandle {
    uint64_t value = 0;
};
// The handler is called on the dispatcher's thread with each control code.
Status RegisterServiceHandler(const std::u16string& serviceName, ServiceHandlerRoutine handler,
                              ServiceStatusHandle& handle);
Status SetServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status);

} // namespace platform
