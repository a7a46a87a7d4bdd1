#pragma once

#include "platform/scm/ScmProtocol.h"
#include "platform/scm/daemon/ServiceDatabase.h"
#include "platform/scm/daemon/ServiceRecord.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace platform::scm {

// The manager's state machine: the requests of its clients, the messages of
// its services' dispatchers and the ends of their processes. It does no
// waiting of its own; the daemon's loop feeds it and sends what it answers.
class ServiceManager {
public:
    struct Timeouts {
        uint32_t startMs = 30000;   // spawn to dispatcher's hello
        uint32_t controlMs = 30000; // control to the handler's return
    };
    using ReplySink = std::function<void(uint64_t clientId, const Reply& reply)>;

    ServiceManager(ServiceDatabase database, Timeouts timeouts, ReplySink sink);

    // At the manager's start: drops registrations marked for deletion and
    // starts the services whose start type is automatic.
    void StartAutomaticServices();

    // Answers through the sink, at once or once the service has answered.
    void HandleRequest(uint64_t clientId, bool administrator, const Request& request);
    // The service's control channel is readable (fd as polled). With drain,
    // reads until nothing is left, else a bounded batch.
    void HandleChannel(const std::u16string& key, int fd, bool drain = false);
    // A child process ended (a waitpid status).
    void HandleExit(int pid, int waitStatus);
    void HandleTimeouts(DaemonClock::time_point now);
    std::optional<DaemonClock::time_point> NextDeadline() const;

    // The control channels to poll, with the key of their service.
    std::vector<std::pair<int, std::u16string>> Channels() const;

    // Sends shutdown, or stop, to every service that runs, and from now on to
    // every service as soon as it can take one.
    void BeginShutdown();
    bool HasProcesses() const;
    void KillProcesses();

private:
    void Answer(uint64_t clientId, MessageKind kind, Status status,
                const ServiceStatusRecord* record = nullptr, uint32_t granted = 0,
                const ServiceConfig* config = nullptr);

    void OpenManager(uint64_t clientId, bool administrator, const Request& request);
    void OpenService(uint64_t clientId, bool administrator, const Request& request);
    void CreateService(uint64_t clientId, bool administrator, const Request& request);
    void StartService(uint64_t clientId, const Request& request);
    void ControlService(uint64_t clientId, bool administrator, const Request& request);
    void QueryStatus(uint64_t clientId, const Request& request);
    void QueryConfig(uint64_t clientId, const Request& request);
    void DeleteService(uint64_t clientId, const Request& request);

    // Starts the service; ServiceAlreadyRunning when its process runs.
    Status Launch(const std::u16string& name, const std::vector<std::u16string>& args,
                  uint64_t clientId);
    void HandleChannelMessage(ServiceRecord& record, const ChannelMessage& message);
    void SendNextControl(ServiceRecord& record);
    // The service has ended: answers whoever waits for it and removes it
    // when it was marked for deletion. May erase the record.
    void SettleStopped(const std::u16string& key);
    // Lets a process that already reported stopped end on its own.
    void Detach(ServiceRecord& record);
    void SendShutdownControl(ServiceRecord& record);

    // The status of a registered service, or ServiceDoesNotExist.
    Status CurrentStatus(const std::u16string& name, ServiceStatusRecord& status) const;
    ServiceRecord* Find(const std::u16string& name);

    ServiceDatabase m_database;
    Timeouts m_timeouts;
    ReplySink m_sink;
    std::map<std::u16string, ServiceRecord> m_records; // by upper-cased name
    std::vector<int> m_detached;                       // processes that no record waits for
    uint32_t m_nextSequence = 1;                       // numbers the controls sent
    bool m_shuttingDown = false;
};

} // namespace platform::scm
