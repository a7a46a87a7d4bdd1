/*
 * Wraps the system calls that set up a Unix socket connection: one side opens, binds and accepts,
 * the other opens and connects, and either may then ask who its peer is. The functions close no
 * descriptor, so the caller still owns fd after a failure.
 */
#include "platform/common/UnixSocket.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

int OpenSeqPacketSocket(bool nonBlocking) {
    return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

int BindAndListen(int fd, const sockaddr_un& address, socklen_t length, mode_t mode) {
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return -1;
    }
    // The mode is set before listen, so no client can connect while the file still has the
    // permissions bind gave it.
    if (::chmod(address.sun_path, mode) != 0 || ::listen(fd, kUnixListenBacklog) != 0) {
        // unlink may overwrite errno, and the caller needs the first failure.
        const int error = errno;
        ::unlink(address.sun_path);
        errno = error;
        return -1;
    }
    return 0;
}

int ConnectSocket(int fd, const sockaddr_un& address, socklen_t length) {
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int AcceptConnection(int listener, int flags) {
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool PeerCredentials(int fd, uid_t& uid, pid_t& pid) {
    ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return false;
    }
    uid = credentials.uid;
    pid = credentials.pid;
    return true;
}

Status SocketErrorStatus(int error, Status notListening, Status peerGone) {
    switch (error) {
    // No socket file, or a file left behind with no listener.
    case ENOENT:
    case ECONNREFUSED:
        return notListening;
    case EACCES:
    case EPERM:
        return Status::AccessDenied;
    case EAGAIN:
        // A non-blocking connect to a Unix socket reports a full backlog this way.
        return Status::PipeBusy;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
        return peerGone;
    case ENAMETOOLONG:
        return Status::InvalidParameter;
    case ENOMEM:
    case ENOBUFS:
        return Status::OutOfMemory;
    default:
        return Status::Failed;
    }
}

} // namespace platform
