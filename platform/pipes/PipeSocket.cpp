#include "platform/pipes/PipeSocket.h"

#include "platform/common/UnixSocket.h"
#include "platform/sync/Sync.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// The one place where socket errors become the layer's codes.
Status MapSocketError(int error) {
    switch (error) {
    // A part of the path that is no folder means that nothing can listen there, so it counts as a
    // missing pipe.
    case ENOTDIR:
        return Status::NotFound;
    case EMSGSIZE:
        return Status::InvalidParameter;
    default:
        return SocketErrorStatus(error, Status::NotFound, Status::PipeNotConnected);
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A socket's address. A path longer than sun_path allows is reached through
// its folder, held open, as /proc/self/fd/N/LEAF.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    // Must stay open until bind or connect has run, because the address names this descriptor's
    // number.
    int folder = -1;
    ~SocketAddress() {
        if (folder >= 0) {
            ::close(folder);
        }
    }
};

Status MakeAddress(const std::string& path, SocketAddress& out) {
    out.address.sun_family = AF_UNIX;
    std::string reachable = path;
    // The comparison leaves room for the closing zero: with Linux's 108 bytes, a path of 107
    // characters still fits directly.
    if (reachable.size() >= sizeof out.address.sun_path) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            return Status::InvalidParameter;
        }
        const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        out.folder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (out.folder < 0) {
            return MapSocketError(errno);
        }
        // The leaf keeps its slash: "/a/b/x" with the folder open as 7 becomes
        // "/proc/self/fd/7/x". Only a very long leaf can still fail the check below.
        reachable = "/proc/self/fd/" + std::to_string(out.folder) + path.substr(slash);
        if (reachable.size() >= sizeof out.address.sun_path) {
            return Status::InvalidParameter;
        }
    }
    std::memcpy(out.address.sun_path, reachable.c_str(), reachable.size() + 1);
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + reachable.size() + 1);
    return Status::Success;
}

// Lets the layer wake a blocked poll when the thread is suspended, resumed
// or ended: an eventfd that the poll also watches.
class WakeSignal {
public:
    // Non-blocking, so that Drain returns at once even when no signal is pending.
    WakeSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeSignal() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;
    int Fd() const { return m_fd; }
    void Signal() const {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
    }
    void Drain() const {
        uint64_t count;
        // One read sets the counter back to zero, however many signals were added.
        [[maybe_unused]] ssize_t n = ::read(m_fd, &count, sizeof count);
    }

private:
    int m_fd;
};

} // namespace

PipeSocket& PipeSocket::operator=(PipeSocket&& other) noexcept {
    // Without this test, moving a socket onto itself would close the descriptor it is to keep.
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void PipeSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        // A second Close, such as the destructor's, must not hit a descriptor number that has been
        // reused meanwhile.
        m_fd = -1;
    }
}

uint64_t PipeSocket::Now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count()) +
           1; // never 0, which means "no deadline"
}

// Example: at 10.9 ms Now() gives 11, so a time-out of 5 yields 17, which Now() reaches at 16 ms,
// after 5.1 ms. A deadline of 16 would pass at 15 ms, too early.
uint64_t PipeSocket::DeadlineAfter(uint32_t timeoutMs) {
    // Now() is cut to whole milliseconds, so one more keeps a wait from
    // ending before its time.
    return timeoutMs == Infinite ? 0 : Now() + timeoutMs + 1;
}

Status PipeSocket::Listen(const std::string& path, PipeSocket& socket) {
    // Every local user may reach the socket; the server checks each peer's
    // credentials against the pipe's security descriptor.
    return Listen(path, 0666, socket);
}

Status PipeSocket::Listen(const std::string& path, uint32_t mode, PipeSocket& socket) {
    SocketAddress address;
    Status s = MakeAddress(path, address);
    if (!Succeeded(s)) {
        return s;
    }
    PipeSocket listener(OpenSeqPacketSocket(true));
    if (!listener.IsOpen()) {
        return MapSocketError(errno);
    }
    if (::unlink(address.address.sun_path) != 0 && errno != ENOENT) {
        return MapSocketError(errno);
    }
    if (BindAndListen(listener.Fd(), address.address, address.length, mode) != 0) {
        return MapSocketError(errno);
    }
    socket = std::move(listener);
    return Status::Success;
}

Status PipeSocket::Connect(const std::string& path, PipeSocket& socket) {
    SocketAddress address;
    Status s = MakeAddress(path, address);
    if (!Succeeded(s)) {
        return s;
    }
    PipeSocket client(OpenSeqPacketSocket(true));
    if (!client.IsOpen()) {
        return MapSocketError(errno);
    }
    if (ConnectSocket(client.Fd(), address.address, address.length) != 0) {
        return MapSocketError(errno);
    }
    socket = std::move(client);
    return Status::Success;
}

Status PipeSocket::WaitReady(short events, uint64_t deadlineMs, const PipeSocket* also) const {
    WakeSignal wake;
    if (wake.Fd() < 0) {
        return MapSocketError(errno);
    }
    BlockingScope scope([&wake] { wake.Signal(); });
    for (;;) {
        // A suspend asked for before the scope existed found nothing to wake.
        CooperationPoint();
        int timeout = -1;
        if (deadlineMs != 0) {
            const uint64_t now = Now();
            if (now >= deadlineMs) {
                return Status::Timeout;
            }
            timeout = static_cast<int>(std::min<uint64_t>(deadlineMs - now, 60000));
        }
        pollfd fds[3] = {{m_fd, events, 0},
                         {wake.Fd(), POLLIN, 0},
                         {also != nullptr ? also->m_fd : -1, events, 0}};
        const int n = ::poll(fds, 3, timeout);
        CooperationPoint();
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MapSocketError(errno);
        }
        if (fds[1].revents != 0) {
            wake.Drain();
        }
        if (fds[0].revents != 0 || fds[2].revents != 0) {
            return Status::Success;
        }
    }
}

Status PipeSocket::SendFrame(char kind, const void* data, uint32_t size) const {
    iovec parts[2] = {{&kind, 1}, {const_cast<void*>(data), size}};
    msghdr message{};
    message.msg_iov = parts;
    // An empty message is sent as its kind byte alone, so data may then be null.
    message.msg_iovlen = size > 0 ? 2 : 1;
    for (;;) {
        // The kind byte and the payload leave as one message, whole or not at all, so no partial
        // send needs handling. MSG_NOSIGNAL turns a vanished peer into an error instead of a
        // SIGPIPE.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return Status::Success;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return MapSocketError(errno);
        }
        // The peer's queue is full: wait until it reads.
        const Status s = WaitReady(POLLOUT, 0);
        if (!Succeeded(s)) {
            return s;
        }
    }
}

Status PipeSocket::ReceiveFrame(char& kind, void* buffer, uint32_t size, uint32_t& length,
                                uint64_t deadlineMs) const {
    for (;;) {
        char head = 0;
        iovec parts[2] = {{&head, 1}, {buffer, size}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size > 0 ? 2 : 1;
        // MSG_TRUNC makes the call return the message's whole length.
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            kind = head;
            // The kind byte is taken off: a payload of 10 bytes read with size 4 gives n = 11 and
            // length 10, with 4 bytes in buffer.
            length = static_cast<uint32_t>(n - 1);
            return Status::Success;
        }
        if (n == 0) {
            return Status::PipeNotConnected; // every frame has its kind byte: this is the end
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return MapSocketError(errno);
        }
        // The deadline matters only here: a message already queued is delivered even when it has
        // passed.
        const Status s = WaitReady(POLLIN, deadlineMs);
        if (!Succeeded(s)) {
            return s;
        }
    }
}

Status PipeSocket::ReceiveData(void* buffer, uint32_t size, uint32_t& bytesRead,
                               uint64_t deadlineMs) const {
    for (;;) {
        char kind = 0;
        uint32_t length = 0;
        const Status s = ReceiveFrame(kind, buffer, size, length, deadlineMs);
        if (!Succeeded(s)) {
            return s;
        }
        // The skipped frame's payload has already overwritten buffer, but the next data frame
        // replaces it and the deadline stays the same.
        if (kind != Data) {
            continue;
        }
        bytesRead = std::min(length, size);
        // The part beyond size is lost, since the socket drops the rest of a message once it is
        // received; a later call gets the next message.
        return length > size ? Status::MoreData : Status::Success;
    }
}

} // namespace platform
