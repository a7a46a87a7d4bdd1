#include "platform/pipes/NamedPipe.h"

#include "platform/common/Text.h"
#include "platform/common/UnixSocket.h"
#include "platform/pipes/PipeName.h"
#include "platform/pipes/PipeSocket.h"
#include "platform/security/PasswdDatabase.h"
#include "platform/sync/Sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The platform's default time-out of a pipe created with 0.
constexpr uint32_t kPlatformDefaultTimeoutMs = 50;
constexpr uint32_t kUnlimitedInstances = 255;

// Locks the pipe's info file for the server's life, so that one name has
// one server on this computer, in this process or another. A lock on a file
// that a leaving server has just unlinked is worth nothing: then try again.
Status LockInfoFile(const std::string& path, int& lockFd) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            return errno == EACCES ? Status::AccessDenied : Status::PathNotFound;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return errno == EWOULDBLOCK ? Status::AlreadyExists : Status::Failed;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lockFd = fd;
            return Status::Success;
        }
        ::close(fd);
    }
    return Status::AlreadyExists;
}

Status WriteInfo(int fd, uint32_t defaultTimeoutMs) {
    const std::string text = "timeout=" + std::to_string(defaultTimeoutMs) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return Status::Failed;
    }
    return Status::Success;
}

// True when a waiting client has given up and closed before it was taken.
bool HasHungUp(const PipeSocket& peer) {
    pollfd fd = {peer.Fd(), POLLRDHUP, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

Status SendHello(const PipeSocket& peer, Status answer) {
    const uint32_t code = Code(answer);
    const unsigned char bytes[4] = {static_cast<unsigned char>(code & 0xFF),
                                    static_cast<unsigned char>((code >> 8) & 0xFF),
                                    static_cast<unsigned char>((code >> 16) & 0xFF),
                                    static_cast<unsigned char>((code >> 24) & 0xFF)};
    return peer.SendFrame(PipeSocket::Hello, bytes, sizeof bytes);
}

} // namespace

struct NamedPipeServer::State {
    std::string socketFile;
    std::string infoFile;
    std::string adminSocketFile;     // the administrators' door; empty: none
    int lockFd = -1;                 // the locked info file: this server owns the name
    PipeSocket listener;             // where clients queue
    PipeSocket adminListener;        // where the administrators queue, if it has that door
    PipeSocket client;               // the connected client, if any
    uid_t clientUid = 0;             // its account, as SO_PEERCRED gave it
    bool restricted = false;         // false: every local user may connect
    bool reportLeft = false;         // Connect reports a client that left
    std::vector<uint8_t> dacl;       // a copy of the caller's access list
    SecurityDescriptor descriptor{}; // its descriptor, pointing into dacl

    ~State() {
        client.Close();
        listener.Close();
        adminListener.Close();
        if (lockFd >= 0) {
            // Unlinked while the lock is held, so no later server's files
            // are removed.
            if (!socketFile.empty()) {
                ::unlink(socketFile.c_str());
            }
            if (!adminSocketFile.empty()) {
                ::unlink(adminSocketFile.c_str());
            }
            ::unlink(infoFile.c_str());
            ::close(lockFd);
        }
    }

    // A client opens the pipe for reading and writing: both must be granted
    // to the peer's own identifier or to the administrators' (for root and
    // the administrators group); AclGrants counts entries for everybody too.
    // FIXME: each identifier is asked on its own, so an entry that denies the
    // peer's own identifier does not outweigh a later grant to its group.
    bool Admits(uid_t uid) const {
        if (!restricted) {
            return true;
        }
        std::vector<Sid> sids = {SidForUid(uid)};
        if (IsAdministratorUid(uid)) {
            sids.push_back(AdministratorsSid());
        }
        auto granted = [&](uint32_t right) {
            for (const auto& sid : sids) {
                if (AclGrants(&descriptor, sid, right | GenericAll)) {
                    return true;
                }
            }
            return false;
        };
        return granted(GenericRead) && granted(GenericWrite);
    }
};

NamedPipeServer::~NamedPipeServer() = default;

Status NamedPipeServer::Create(const std::u16string& name, uint32_t maxInstances,
                               uint32_t outBufferSize, uint32_t inBufferSize,
                               uint32_t defaultTimeoutMs, const SecurityAttributes* security,
                               std::unique_ptr<NamedPipeServer>& server) {
    if (maxInstances == 0 || maxInstances > kUnlimitedInstances) {
        return Fail(Status::InvalidParameter);
    }
    if (maxInstances != 1) {
        // FIXME: only single-instance pipes are built; nothing needs more.
        return Fail(Status::NotSupported);
    }
    PipeName pipe;
    if (!Succeeded(PipeName::Parse(name, pipe)) || pipe.Computer() != u".") {
        return Fail(Status::InvalidParameter); // a server serves this computer's pipes only
    }
    auto state = std::make_unique<State>();
    const SecurityDescriptor* sd = security != nullptr ? security->securityDescriptor : nullptr;
    if (sd != nullptr) {
        if (!IsValidSecurityDescriptor(sd)) {
            return Fail(Status::InvalidSecurityDescriptor);
        }
        if ((sd->control & SeDaclPresent) != 0 && sd->dacl != nullptr) {
            if (!IsValidAcl(sd->dacl)) {
                return Fail(Status::InvalidAcl);
            }
            // The caller may free its descriptor once the pipe exists.
            const auto* bytes = reinterpret_cast<const uint8_t*>(sd->dacl);
            state->dacl.assign(bytes, bytes + sd->dacl->size);
            state->descriptor.revision = SecurityDescriptorRevision;
            state->descriptor.control = SeDaclPresent;
            state->descriptor.dacl = reinterpret_cast<Acl*>(state->dacl.data());
            state->restricted = true;
        }
    }
    Status s = PipeName::EnsureFolders();
    if (!Succeeded(s)) {
        return Fail(s);
    }
    state->infoFile = pipe.InfoFile();
    s = LockInfoFile(state->infoFile, state->lockFd);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // Clients learn the default time-out before the server takes them, so
    // it is written before the socket appears.
    s = WriteInfo(state->lockFd,
                  defaultTimeoutMs != 0 ? defaultTimeoutMs : kPlatformDefaultTimeoutMs);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // Holding the lock, any socket file there is a dead server's.
    s = PipeSocket::Listen(pipe.SocketFile(), state->listener);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    state->socketFile = pipe.SocketFile();
    // A pipe for the administrators alone gets a door of their own, which
    // the kernel keeps everybody else from: however many connections
    // others queue at the common door, an administrator's is not behind
    // them. Without it (not root, no administrators group) they share the
    // common door.
    if (state->restricted && Succeeded(PipeName::EnsureAdminFolder()) &&
        // The folder is the gate: the socket itself is open to whoever
        // passes it, as the administrators group's members must.
        Succeeded(PipeSocket::Listen(pipe.AdminSocketFile(), 0666, state->adminListener))) {
        state->adminSocketFile = pipe.AdminSocketFile();
    }
    server.reset(new NamedPipeServer());
    server->m_state = std::move(state);
    return Status::Success;
}

Status NamedPipeServer::Connect() {
    if (!m_state) {
        return Fail(Status::InvalidHandle);
    }
    if (m_state->client.IsOpen()) {
        return Fail(Status::BadPipe); // still connected: Disconnect first
    }
    const PipeSocket* adminDoor = m_state->adminListener.IsOpen() ? &m_state->adminListener : nullptr;
    for (;;) {
        // A flood never lets the wait below run: a suspend or an end asked
        // of this thread takes effect here too.
        CooperationPoint();
        // The administrators' door first, at every client taken: a flood at
        // the common door delays them by one refusal at most.
        PipeSocket peer;
        if (adminDoor != nullptr) {
            peer = PipeSocket(AcceptConnection(adminDoor->Fd(), SOCK_NONBLOCK));
        }
        if (!peer.IsOpen()) {
            peer = PipeSocket(AcceptConnection(m_state->listener.Fd(), SOCK_NONBLOCK));
        }
        if (!peer.IsOpen()) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                return Fail(Status::Failed);
            }
            const Status s = m_state->listener.WaitReady(POLLIN, 0, adminDoor);
            if (!Succeeded(s)) {
                return Fail(s);
            }
            continue;
        }
        // The credentials are the connecting process's, kept by the socket
        // also when that process has gone since.
        uid_t peerUid = 0;
        pid_t peerPid = 0;
        if (!PeerCredentials(peer.Fd(), peerUid, peerPid)) {
            continue;
        }
        if (HasHungUp(peer)) {
            if (m_state->reportLeft && m_state->Admits(peerUid)) {
                return Fail(Status::NoData);
            }
            continue;
        }
        if (!m_state->Admits(peerUid)) {
            SendHello(peer, Status::AccessDenied);
            continue;
        }
        if (!Succeeded(SendHello(peer, Status::Success))) {
            continue; // gone between the check and the hello
        }
        m_state->client = std::move(peer);
        m_state->clientUid = peerUid;
        return Status::Success;
    }
}

void NamedPipeServer::ReportClientsThatLeft(bool on) {
    if (m_state) {
        m_state->reportLeft = on;
    }
}

Status NamedPipeServer::Read(void* buffer, uint32_t size, uint32_t& bytesRead) {
    return Read(buffer, size, bytesRead, Infinite);
}

Status NamedPipeServer::Read(void* buffer, uint32_t size, uint32_t& bytesRead, uint32_t timeoutMs) {
    if (!m_state) {
        return Fail(Status::InvalidHandle);
    }
    if (!m_state->client.IsOpen()) {
        return Fail(Status::PipeNotConnected);
    }
    const Status s =
        m_state->client.ReceiveData(buffer, size, bytesRead, PipeSocket::DeadlineAfter(timeoutMs));
    return Succeeded(s) ? s : Fail(s);
}

Status NamedPipeServer::Write(const void* buffer, uint32_t size, uint32_t& bytesWritten) {
    if (!m_state) {
        return Fail(Status::InvalidHandle);
    }
    if (!m_state->client.IsOpen()) {
        return Fail(Status::PipeNotConnected);
    }
    const Status s = m_state->client.SendFrame(PipeSocket::Data, buffer, size);
    if (!Succeeded(s)) {
        return Fail(s == Status::PipeNotConnected ? Status::NoData : s);
    }
    bytesWritten = size;
    return Status::Success;
}

Status NamedPipeServer::Disconnect() {
    if (!m_state) {
        return Fail(Status::InvalidHandle);
    }
    if (!m_state->client.IsOpen()) {
        return Fail(Status::PipeNotConnected);
    }
    m_state->client.Close();
    return Status::Success;
}

Status NamedPipeServer::ClientUserName(std::u16string& name) const {
    if (!m_state || !m_state->client.IsOpen()) {
        return Fail(Status::PipeNotConnected);
    }
    PasswdEntry account;
    if (!Succeeded(PasswdDatabase::FindUid(m_state->clientUid, account))) {
        name = FromUtf8(std::to_string(m_state->clientUid));
        return Status::Success;
    }
    name = FromUtf8(account.name);
    return Status::Success;
}

} // namespace platform
