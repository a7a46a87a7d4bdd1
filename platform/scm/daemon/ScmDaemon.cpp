/*
 * Runs the service manager as one thread around a single poll loop that takes signals, new
 * connections, client requests and service channels in turn. Create prepares the root, the lock,
 * the signals and a listener under a temporary name; Run must follow it, and publishes the socket
 * before it enters the loop. A request goes from ServeClient to the ServiceManager with the
 * client's id, and its answer comes back through SendReply, possibly on a later turn. Clients are
 * looked up by id each time, because a client can be dropped between its request and the answer. A
 * terminating signal closes the client side first, while the loop goes on until the service
 * processes have ended or the shutdown deadline passes.
 */
#include "platform/scm/daemon/ScmDaemon.h"

#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"
#include "platform/scm/daemon/DaemonLog.h"
#include "platform/scm/daemon/SupervisorNotification.h"
#include "platform/security/Security.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform::scm {

namespace {

// Enough for every administrator's tool at once; more are turned away so
// that no client can exhaust the manager's descriptors. All the accounts
// that are not administrators together hold at most half of them, and one
// such account at most MaxClientsPerUser: local users who connect and wait,
// however many accounts they have, cannot lock the administrators out, and
// one of them cannot lock the others out.
constexpr size_t MaxClients = 256;
// This comes to 128, so eight ordinary accounts with 16 connections each fill it and 128 places
// remain for administrators.
constexpr size_t MaxClientsOfOthers = MaxClients / 2;
constexpr size_t MaxClientsPerUser = 16;
// Connections taken per turn of the loop: a flood of connections waits in
// the kernel's queue instead of keeping the loop from the requests.
constexpr int MaxAcceptsPerTurn = 32;

// The cast drops fractions, so 1 is added to keep poll from waking early: 2.7 ms left becomes 2
// and then 3. A deadline that has passed or is under 1 ms away gives 0. The cap of 60000 only
// costs an extra turn of the loop, which works out the remaining time again.
int MillisecondsUntil(DaemonClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - DaemonClock::now())
            .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60000));
}

} // namespace

// The reply callback holds this object's address, so the daemon must stay where it was built;
// Create keeps it behind a unique_ptr.
ScmDaemon::ScmDaemon(const Options& options, ServiceDatabase database) : m_options(options) {
    ServiceManager::Timeouts timeouts;
    timeouts.startMs = options.startTimeoutMs;
    timeouts.controlMs = options.controlTimeoutMs;
    m_manager = std::make_unique<ServiceManager>(
        std::move(database), timeouts,
        [this](uint64_t clientId, const Reply& reply) { SendReply(clientId, reply); });
}

// The lock is released after the socket file is gone. In the other order a new manager could
// publish its socket in between and have it removed here.
ScmDaemon::~ScmDaemon() {
    WithdrawSocket();
    if (m_signalFd >= 0) {
        ::close(m_signalFd);
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

// On failure `error` says why and `daemon` is left as it was. The steps build on each other: trust
// is checked before Initialise may write to the root, and the lock is held before the registry is
// opened.
Status ScmDaemon::Create(const Options& options, std::unique_ptr<ScmDaemon>& daemon,
                         std::string& error) {
    const std::string root = Root::Path();
    struct stat info = {};
    if (::stat(root.c_str(), &info) < 0 || !S_ISDIR(info.st_mode)) {
        error = "no platform root at " + root;
        return Status::PathNotFound;
    }
    std::string untrusted;
    if (!CheckRootTrust(root, untrusted)) {
        error = "refusing to serve: " + untrusted;
        return Status::AccessDenied;
    }
    Status status = Root::Initialise(root, u"");
    if (!Succeeded(status)) {
        error = "the platform root " + root + " cannot be initialised";
        return status;
    }
    if (::mkdir(Root::RuntimeDir().c_str(), 0755) == 0) {
        ::chmod(Root::RuntimeDir().c_str(), 0755); // clients reach the socket whatever the umask
    }

    // One manager per computer: the lock lives as long as the process.
    const std::string lockPath = Root::RuntimeDir() + "/scm.lock";
    // The lock is the flock, not the file, so a file left by an earlier run does no harm.
    // Close-on-exec matters because a service that inherited the descriptor would keep the lock
    // held after the manager had ended.
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        error = "cannot open " + lockPath;
        return Status::AccessDenied;
    }
    if (::flock(lockFd, LOCK_EX | LOCK_NB) < 0) {
        ::close(lockFd);
        error = "another platformd already serves " + root;
        return Status::AlreadyExists;
    }

    ServiceDatabase database;
    status = ServiceDatabase::Open(database);
    if (!Succeeded(status)) {
        ::close(lockFd);
        error = "the registry of " + root + " cannot be opened";
        return status;
    }
    std::unique_ptr<ScmDaemon> created(new ScmDaemon(options, std::move(database)));
    // From here the destructor closes the lock and removes the temporary socket, so the later
    // failures simply return.
    created->m_lockFd = lockFd;

    // Signals arrive as reads in the loop; the services get them unblocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGCHLD);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Non-blocking, because ReadSignals reads until nothing is left and would otherwise hang the
    // loop on its last read.
    created->m_signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (created->m_signalFd < 0) {
        error = "cannot receive signals";
        return Status::Failed;
    }

    // Bound under a name of its own and renamed when ready, so that a client
    // that finds scm.sock finds a manager that answers.
    created->m_socketPath = ManagerSocketPath();
    created->m_temporaryPath =
        Root::RuntimeDir() + "/.scm.sock." + std::to_string(static_cast<long>(::getpid()));
    ::unlink(created->m_temporaryPath.c_str());
    // Connecting to a Unix socket needs write permission, hence 0666 for clients of every account.
    // What a client may do is decided from its peer credentials instead.
    status = ScmSocket::Listen(created->m_temporaryPath, 0666, created->m_listener);
    if (!Succeeded(status)) {
        error = "cannot listen at " + created->m_temporaryPath;
        return status;
    }
    daemon = std::move(created);
    return Status::Success;
}

int ScmDaemon::Run() {
    m_manager->StartAutomaticServices();
    // The rename replaces a scm.sock left behind by an earlier manager in one step, so there is no
    // moment at which clients find a half-made socket.
    if (::rename(m_temporaryPath.c_str(), m_socketPath.c_str()) < 0) {
        DaemonLog("cannot publish %s", m_socketPath.c_str());
        return 1;
    }
    // From now on WithdrawSocket removes the public name instead of the temporary one.
    m_published = true;
    DaemonLog("serving %s", Root::Path().c_str());
    NotifySupervisorReady(m_options.notifySocket);
    Loop();
    WithdrawSocket();
    DaemonLog("ended");
    return 0;
}

void ScmDaemon::Loop() {
    enum class Source { Signals, Listener, Client, Channel };
    struct Polled {
        Source source;
        uint64_t clientId = 0;
        std::u16string key;
    };
    while (true) {
        if (m_shuttingDown) {
            // During shutdown the loop keeps turning, since the exits and the last status reports
            // of the services still arrive through it.
            if (!m_manager->HasProcesses()) {
                return;
            }
            if (DaemonClock::now() >= m_shutdownDeadline) {
                m_manager->KillProcesses();
                while (m_manager->HasProcesses()) {
                    int waitStatus = 0;
                    const pid_t pid = ::waitpid(-1, &waitStatus, 0);
                    // With no children left, no further exit can be handed to the manager, and
                    // waiting for HasProcesses to change would never end. Other failures, such as
                    // an interrupted wait, are tried again.
                    if (pid < 0 && errno == ECHILD) {
                        return;
                    }
                    if (pid > 0) {
                        m_manager->HandleExit(pid, waitStatus);
                    }
                }
                return;
            }
        }

        // Done before the poll set is built, so that it holds no descriptor of a client just
        // dropped.
        const auto silentDue = DropIdleClients();
        std::vector<pollfd> fds;
        std::vector<Polled> sources;
        fds.push_back({m_signalFd, POLLIN, 0});
        sources.push_back({Source::Signals, 0, {}});
        if (m_listener.IsOpen()) {
            fds.push_back({m_listener.Fd(), POLLIN, 0});
            sources.push_back({Source::Listener, 0, {}});
        }
        for (const auto& [id, client] : m_clients) {
            // A client with an open request is left out altogether, as poll reports a hang-up even
            // when no events are asked for and the loop would spin. Its next message waits in the
            // socket until SendReply clears the flag.
            if (!client.awaitingReply) {
                fds.push_back({client.socket.Fd(), POLLIN, 0});
                sources.push_back({Source::Client, id, {}});
            }
        }
        for (auto& [fd, key] : m_manager->Channels()) {
            fds.push_back({fd, POLLIN, 0});
            sources.push_back({Source::Channel, 0, key});
        }
        // The poll lasts until the earliest of the manager's, the shutdown's and the idle clients'
        // deadlines. With 5 s to the first and 2 s to the last it waits about 2 s; with none it
        // waits until something happens.
        auto deadline = m_manager->NextDeadline();
        if (m_shuttingDown && (!deadline || m_shutdownDeadline < *deadline)) {
            deadline = m_shutdownDeadline;
        }
        if (silentDue && (!deadline || *silentDue < *deadline)) {
            deadline = silentDue;
        }
        const int timeout = deadline ? MillisecondsUntil(*deadline) : -1;
        // An interrupted poll leaves each revents at 0, so the pass below serves nothing and the
        // next turn starts afresh.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            DaemonLog("poll failed; ending");
            return;
        }

        // BeginShutdown closes client sockets and the listener, after which the rest of this
        // turn's list is stale. The signal entry comes first, so the change is seen before any of
        // those are touched.
        const bool wasShuttingDown = m_shuttingDown;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            switch (sources[i].source) {
            case Source::Signals:
                ReadSignals();
                break;
            case Source::Listener:
                if (!m_shuttingDown) {
                    AcceptClients();
                }
                break;
            case Source::Client:
                if (!m_shuttingDown) {
                    ServeClient(sources[i].clientId);
                }
                break;
            case Source::Channel:
                m_manager->HandleChannel(sources[i].key, fds[i].fd);
                break;
            }
            if (m_shuttingDown != wasShuttingDown) {
                break; // the clients and the listener polled are gone
            }
        }
        // Runs on each turn, not just when poll times out, so steady traffic cannot hold back an
        // expired deadline.
        m_manager->HandleTimeouts(DaemonClock::now());
    }
}

void ScmDaemon::ReadSignals() {
    signalfd_siginfo info;
    while (::read(m_signalFd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGCHLD) {
            ReapChildren();
        } else if (info.ssi_signo == SIGHUP) {
            // A closed terminal is no reason to leave the services unmanaged.
            DaemonLog("SIGHUP ignored");
        } else if (!m_shuttingDown) {
            // A repeated signal during shutdown is read and dropped, so it does not push the
            // deadline back.
            DaemonLog("signal %u: stopping the services", info.ssi_signo);
            BeginShutdown();
        }
    }
}

void ScmDaemon::ReapChildren() {
    int waitStatus = 0;
    pid_t pid;
    // Several exits can merge into one SIGCHLD, so every ended child is collected here. WNOHANG
    // makes the call return 0 when the remaining children still run.
    while ((pid = ::waitpid(-1, &waitStatus, WNOHANG)) > 0) {
        m_manager->HandleExit(pid, waitStatus);
    }
}

void ScmDaemon::BeginShutdown() {
    m_shuttingDown = true;
    m_shutdownDeadline =
        DaemonClock::now() + std::chrono::milliseconds(m_options.shutdownTimeoutMs);
    WithdrawSocket();
    m_listener.Close();
    // Cleared before the manager begins its own shutdown: any answer it still gives finds no
    // client in SendReply and is discarded.
    m_clients.clear();
    m_manager->BeginShutdown();
}

// May be called more than once, as Run, BeginShutdown and the destructor do. An unpublished socket
// is removed only while the listener is open, so this must come before the listener is closed.
void ScmDaemon::WithdrawSocket() {
    if (m_published) {
        ::unlink(m_socketPath.c_str());
        m_published = false;
    } else if (!m_temporaryPath.empty() && m_listener.IsOpen()) {
        ::unlink(m_temporaryPath.c_str());
    }
}

void ScmDaemon::AcceptClients() {
    for (int taken = 0; taken < MaxAcceptsPerTurn; ++taken) {
        ScmSocket socket;
        if (!Succeeded(m_listener.Accept(socket))) {
            return;
        }
        ClientConnection client;
        int32_t pid = 0;
        if (!Succeeded(socket.PeerCredentials(client.uid, pid))) {
            continue; // closed as it goes out of scope
        }
        // Decided once for the life of the connection; a change in group membership counts from
        // the next connection.
        client.administrator = IsAdministratorUid(client.uid);
        if (!Admits(client.uid, client.administrator)) {
            // The answer to the request it is about to send, so that it
            // learns the manager is busy, not missing; nothing waits for it.
            Reply busy;
            busy.status = Status::RpcServerTooBusy;
            socket.Send(EncodeReply(busy), true);
            continue;
        }
        client.connected = DaemonClock::now();
        client.lastActive = client.connected;
        client.socket = std::move(socket);
        // Ids count upwards and are not handed out again, so a late answer cannot reach a newer
        // client.
        m_clients.emplace(m_nextClientId++, std::move(client));
    }
}

// Administrators are bound by the total alone. An ordinary account with 15 connections gets a
// sixteenth if fewer than 128 are held by non-administrators, but no seventeenth.
bool ScmDaemon::Admits(uint32_t uid, bool administrator) const {
    if (m_clients.size() >= MaxClients) {
        return false;
    }
    if (administrator) {
        return true;
    }
    size_t others = 0;
    size_t same = 0;
    for (const auto& [id, client] : m_clients) {
        others += client.administrator ? 0 : 1;
        same += client.uid == uid ? 1 : 0;
    }
    return others < MaxClientsOfOthers && same < MaxClientsPerUser;
}

std::optional<DaemonClock::time_point> ScmDaemon::DropIdleClients() {
    const auto now = DaemonClock::now();
    const auto silent = std::chrono::milliseconds(m_options.silentTimeoutMs);
    const auto idle = std::chrono::milliseconds(m_options.idleTimeoutMs);
    std::optional<DaemonClock::time_point> next;
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const ClientConnection& client = it->second;
        // A request being answered is not idleness of the client's.
        if (!client.awaitingReply) {
            // Before its first well-formed request a client is timed from when it connected, so
            // malformed messages do not extend its stay. Afterwards each request or answer starts
            // the idle time again.
            const auto due = client.spoke ? client.lastActive + idle : client.connected + silent;
            if (due <= now) {
                it = m_clients.erase(it);
                continue;
            }
            next = next ? std::min(*next, due) : due;
        }
        ++it;
    }
    return next;
}

void ScmDaemon::ServeClient(uint64_t clientId) {
    auto found = m_clients.find(clientId);
    if (found == m_clients.end()) {
        return;
    }
    ClientConnection& client = found->second;
    std::vector<uint8_t> bytes;
    bool closed = false;
    Status status = client.socket.Receive(bytes, MaxMessageBytes, true, &closed);
    // NoData alone could also mean that nothing is waiting; `closed` tells a departed peer from
    // that case.
    if (closed) {
        m_clients.erase(found);
        return;
    }
    if (status == Status::NoData) {
        return;
    }
    Request request;
    if (Succeeded(status)) {
        status = DecodeRequest(bytes, request);
    }
    if (!Succeeded(status)) {
        // A malformed request gets an answer and changes nothing.
        Reply refusal;
        refusal.status = status;
        // SendReply may erase the client, so the reference `client` must not be used after this
        // call.
        SendReply(clientId, refusal);
        return;
    }
    // Set before the request is handed over, because the manager may answer within the call.
    // Setting the flag afterwards would undo SendReply's clearing of it and leave the client
    // unpolled, or write to a client already erased.
    client.awaitingReply = true;
    client.spoke = true;
    client.lastActive = DaemonClock::now();
    m_manager->HandleRequest(clientId, client.administrator, request);
}

void ScmDaemon::SendReply(uint64_t clientId, const Reply& reply) {
    auto found = m_clients.find(clientId);
    if (found == m_clients.end()) {
        return; // the client has gone meanwhile
    }
    // A client that does not read its answers is dropped, not waited for.
    if (!Succeeded(found->second.socket.Send(EncodeReply(reply), true))) {
        m_clients.erase(found);
        return;
    }
    // Puts the client back into the next turn's poll set.
    found->second.awaitingReply = false;
    found->second.lastActive = DaemonClock::now();
}

} // namespace platform::scm
