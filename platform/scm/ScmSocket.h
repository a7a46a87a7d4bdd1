#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::scm {

// A SOCK_SEQPACKET Unix socket of the manager's links, owned: the destructor
// closes it. Every socket call of the manager's code goes through here.
class ScmSocket {
public:
    ScmSocket() = default;
    explicit ScmSocket(int fd) : m_fd(fd) {}
    ~ScmSocket() { Close(); }
    ScmSocket(ScmSocket&& other) noexcept : m_fd(other.Release()) {}
    ScmSocket& operator=(ScmSocket&& other) noexcept;
    ScmSocket(const ScmSocket&) = delete;
    ScmSocket& operator=(const ScmSocket&) = delete;

    // Connects to a listening socket. Unreachable when nobody listens there.
    static Status Connect(const std::string& path, ScmSocket& socket);
    // A connected pair, both ends close-on-exec.
    static Status Pair(ScmSocket& first, ScmSocket& second);
    // Takes over a descriptor inherited from the manager: it must be a
    // connected SOCK_SEQPACKET Unix socket. Made close-on-exec, so the
    // programs the service starts do not inherit it.
    static Status Adopt(int fd, ScmSocket& socket);
    // Binds and listens at path (which must not exist) with the given mode.
    static Status Listen(const std::string& path, uint32_t mode, ScmSocket& socket);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    int Release();
    void Close();

    // A connection waiting on a listening socket; NoData when none waits.
    Status Accept(ScmSocket& connection) const;
    // One message. With dontWait a full peer fails (PipeBusy) instead of
    // blocking. NoData when the peer has gone.
    Status Send(const std::vector<uint8_t>& message, bool dontWait = false) const;
    // One message, blocking unless dontWait. NoData when the peer has gone
    // (or, with dontWait, when nothing is waiting: `closed` tells which);
    // BadFormat for a message longer than maxBytes (it is consumed).
    Status Receive(std::vector<uint8_t>& message, size_t maxBytes, bool dontWait = false,
                   bool* closed = nullptr) const;
    // Bounds blocking receives; Timeout once it passes.
    Status SetReceiveTimeout(uint32_t milliseconds) const;
    // The connected peer's user and process.
    Status PeerCredentials(uint32_t& uid, int32_t& pid) const;

private:
    int m_fd = -1;
};

} // namespace platform::scm
