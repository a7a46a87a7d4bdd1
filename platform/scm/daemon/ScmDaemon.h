#pragma once

#include "platform/scm/daemon/ClientConnection.h"
#include "platform/scm/daemon/ServiceManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::scm {

// platformd: the service control manager of one computer (one platform
// root). It listens on <root>/run/scm.sock, feeds its clients' requests and
// its services' messages to the ServiceManager, reaps the services'
// processes and, on SIGTERM or SIGINT, stops the services and ends.
class ScmDaemon {
public:
    struct Options {
        uint32_t startTimeoutMs = 30000;    // spawn to dispatcher's hello
        uint32_t controlTimeoutMs = 30000;  // control to the handler's return
        uint32_t shutdownTimeoutMs = 20000; // services' stop at the end, then SIGKILL
        std::string notifySocket;           // told READY=1 once the socket is published
        uint32_t silentTimeoutMs = 5000;    // a connection that sends nothing, then closed
        uint32_t idleTimeoutMs = 30000;     // a connection with no request for this long, closed
    };

    // Takes the root that Root::Path() names. Fails, with a line for the
    // administrator in `error`, when the root cannot be used or another
    // manager already serves it.
    static Status Create(const Options& options, std::unique_ptr<ScmDaemon>& daemon,
                         std::string& error);
    ~ScmDaemon();

    // Starts the automatic services, publishes the socket and serves until
    // told to end. Returns the process's exit status.
    int Run();

private:
    ScmDaemon(const Options& options, ServiceDatabase database);

    void Loop();
    void AcceptClients();
    // Whether a client of this uid may connect now.
    bool Admits(uint32_t uid, bool administrator) const;
    // Closes the connections that have sent nothing for too long (nothing
    // at all, or no request since their last answer); the next time one of
    // the others is due.
    std::optional<DaemonClock::time_point> DropIdleClients();
    void ServeClient(uint64_t clientId);
    void SendReply(uint64_t clientId, const Reply& reply);
    void ReadSignals();
    void ReapChildren();
    void BeginShutdown();
    void WithdrawSocket();

    Options m_options;
    int m_lockFd = -1;           // flock of <root>/run/scm.lock, held for life
    int m_signalFd = -1;         // SIGTERM, SIGINT, SIGCHLD, SIGHUP
    ScmSocket m_listener;        // the clients' socket
    std::string m_socketPath;    // <root>/run/scm.sock
    std::string m_temporaryPath; // where the socket is bound until published
    bool m_published = false;    // m_socketPath is ours
    std::map<uint64_t, ClientConnection> m_clients;
    uint64_t m_nextClientId = 1;
    std::unique_ptr<ServiceManager> m_manager;
    bool m_shuttingDown = false;
    DaemonClock::time_point m_shutdownDeadline;
};

} // namespace platform::scm
