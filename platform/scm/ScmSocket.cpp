/*
 * Wraps the system calls for sequenced-packet Unix sockets and turns their errors into statuses.
 * Connect and Listen work on a local ScmSocket and move it to the caller only at the end, so a
 * failure on the way closes the descriptor and leaves the caller's socket alone. Send and Receive
 * then carry one whole message per call. Errors are read from errno, so no other call may come
 * between a failure and its translation.
 */
#include "platform/scm/ScmSocket.h"

#include "platform/common/UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::scm {

namespace {

// The one place where errno becomes a status for the manager's sockets.
Status StatusFromErrno(int error) {
    return SocketErrorStatus(error, Status::Unreachable, Status::NoData);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused as well, because the zero left by the memset after the
    // last character must still fit.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

} // namespace

ScmSocket& ScmSocket::operator=(ScmSocket&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

// The caller becomes the owner and must close the descriptor; this object counts as closed from
// here on.
int ScmSocket::Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
}

void ScmSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a second Close, or the destructor, do nothing; the number may by then belong to
        // another open file.
        m_fd = -1;
    }
}

Status ScmSocket::Connect(const std::string& path, ScmSocket& socket) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        return Status::InvalidParameter;
    }
    ScmSocket s(OpenSeqPacketSocket(false));
    if (!s.IsOpen()) {
        return StatusFromErrno(errno);
    }
    if (ConnectSocket(s.m_fd, address, sizeof address) != 0) {
        // The status is worked out before s is destroyed, so the close in its destructor cannot
        // disturb errno.
        return StatusFromErrno(errno);
    }
    socket = std::move(s);
    return Status::Success;
}

Status ScmSocket::Pair(ScmSocket& first, ScmSocket& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) < 0) {
        return StatusFromErrno(errno);
    }
    first = ScmSocket(fds[0]);
    second = ScmSocket(fds[1]);
    return Status::Success;
}

// Ownership passes only on success. After a failure the descriptor is still open and still the
// caller's.
Status ScmSocket::Adopt(int fd, ScmSocket& socket) {
    int type = 0;
    int domain = 0;
    socklen_t length = sizeof type;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) < 0 ||
        type != SOCK_SEQPACKET) {
        return Status::InvalidHandle;
    }
    // getsockopt overwrites the length, so it is set again for the second query.
    length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) < 0 || domain != AF_UNIX) {
        return Status::InvalidHandle;
    }
    // Reads the flags first so that adding close-on-exec keeps the others.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        return StatusFromErrno(errno);
    }
    socket = ScmSocket(fd);
    return Status::Success;
}

Status ScmSocket::Listen(const std::string& path, uint32_t mode, ScmSocket& socket) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        return Status::InvalidParameter;
    }
    ScmSocket s(OpenSeqPacketSocket(true));
    if (!s.IsOpen()) {
        return StatusFromErrno(errno);
    }
    if (BindAndListen(s.m_fd, address, sizeof address, mode) != 0) {
        return StatusFromErrno(errno);
    }
    socket = std::move(s);
    return Status::Success;
}

Status ScmSocket::Accept(ScmSocket& connection) const {
    const int fd = AcceptConnection(m_fd, 0);
    if (fd < 0) {
        // An empty queue is an ordinary answer here, not an error of the socket.
        return errno == EAGAIN ? Status::NoData : StatusFromErrno(errno);
    }
    connection = ScmSocket(fd);
    return Status::Success;
}

Status ScmSocket::Send(const std::vector<uint8_t>& message, bool dontWait) const {
    // MSG_NOSIGNAL turns a write to a departed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
    ssize_t sent;
    do {
        sent = ::send(m_fd, message.data(), message.size(), flags);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return StatusFromErrno(errno);
    }
    return static_cast<size_t>(sent) == message.size() ? Status::Success : Status::Failed;
}

Status ScmSocket::Receive(std::vector<uint8_t>& message, size_t maxBytes, bool dontWait,
                          bool* closed) const {
    if (closed) {
        *closed = false;
    }
    // The spare byte makes an oversized message visible: with a limit of 100, a message of 101
    // bytes fits the buffer and fails the length test below, and a longer one sets MSG_TRUNC.
    std::vector<uint8_t> buffer(maxBytes + 1);
    iovec part = {buffer.data(), buffer.size()};
    msghdr header = {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    ssize_t received;
    do {
        received = ::recvmsg(m_fd, &header, dontWait ? MSG_DONTWAIT : 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        if (errno == EAGAIN && !dontWait) {
            return Status::Timeout; // SO_RCVTIMEO ran out
        }
        // A failure other than "nothing waiting" is reported as a closed link.
        if (closed && errno != EAGAIN) {
            *closed = true;
        }
        return errno == EAGAIN ? Status::NoData : StatusFromErrno(errno);
    }
    if (received == 0) {
        // An empty message and the peer's end both read as zero bytes; only
        // the second leaves the socket hung up.
        pollfd p = {m_fd, POLLRDHUP, 0};
        // The zero timeout makes poll report the present state without waiting.
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) {
            if (closed) {
                *closed = true;
            }
            return Status::NoData;
        }
        return Status::BadFormat;
    }
    if ((header.msg_flags & MSG_TRUNC) || static_cast<size_t>(received) > maxBytes) {
        return Status::BadFormat;
    }
    buffer.resize(static_cast<size_t>(received));
    message = std::move(buffer);
    return Status::Success;
}

// Splits the time into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero means no
// limit, so receives block indefinitely.
Status ScmSocket::SetReceiveTimeout(uint32_t milliseconds) const {
    timeval tv = {static_cast<time_t>(milliseconds / 1000),
                  static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0) {
        return StatusFromErrno(errno);
    }
    return Status::Success;
}

Status ScmSocket::PeerCredentials(uint32_t& uid, int32_t& pid) const {
    uid_t peerUid = 0;
    pid_t peerPid = 0;
    // The qualifier is needed: the bare name would find this member instead of the namespace's
    // function.
    if (!platform::PeerCredentials(m_fd, peerUid, peerPid)) {
        return StatusFromErrno(errno);
    }
    uid = peerUid;
    pid = peerPid;
    return Status::Success;
}

} // namespace platform::scm
