#pragma once

#include "platform/scm/ScmSocket.h"
#include "platform/scm/ServiceControl.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The control dispatcher of a service program: the far end of the control
// channel that the manager passed to the program. One per process, alive
// while StartServiceDispatcher runs.
class ServiceDispatcher {
public:
    // Connects, runs `main` on a thread of its own and serves controls on the
    // calling thread until the service has reported stopped and `main` has
    // returned.
    static Status Run(const std::u16string& serviceName, ServiceMainRoutine main);
    // The running dispatcher, or null.
    static std::shared_ptr<ServiceDispatcher> Current();

    Status RegisterHandler(const std::u16string& serviceName, ServiceHandlerRoutine handler,
                           ServiceStatusHandle& handle);
    Status ReportStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status);

    ServiceDispatcher(scm::ScmSocket channel, scm::ScmSocket wakeSender,
                      scm::ScmSocket wakeReceiver);

private:
    Status Serve(const std::u16string& tableName, const ServiceMainRoutine& main);
    void DeliverControl(uint32_t sequence, uint32_t control);
    // The manager went away: ask the service to stop, if it can be asked.
    void OnManagerGone();
    void Wake();
    bool Finished();

    scm::ScmSocket m_channel;      // to the manager; sends from any thread
    scm::ScmSocket m_wakeSender;   // tells the serving thread to look again
    scm::ScmSocket m_wakeReceiver; // polled by the serving thread
    std::u16string m_tableName;    // the name the program's table gave
    std::u16string m_serviceName;  // the name the manager knows it by

    std::mutex m_lock;               // guards the members below
    ServiceHandlerRoutine m_handler; // registered by the service's main
    uint32_t m_accepted = 0;         // controls accepted, as last reported
    bool m_stopped = false;          // the service reported stopped
    bool m_mainReturned = false;     // its main routine has returned
};

} // namespace platform
