#pragma once

#include "platform/common/Status.h"
#include "platform/scm/ServiceTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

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
