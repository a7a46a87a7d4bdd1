#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>

namespace platform {

// One end of a pipe's SOCK_SEQPACKET socket, closed by its destructor. Every
// message on the wire starts with one byte that says what it is, so that a
// pipe message of zero bytes is never confused with the end of the stream:
//   'H' hello, server to client: uint32 status (0 admitted, 5 refused)
//   'D' data: the pipe message's bytes
// Every wait is a blocking call of the layer: a worker's suspend or
// terminate takes effect in it.
class PipeSocket {
public:
    static constexpr char Hello = 'H';
    static constexpr char Data = 'D';

    PipeSocket() = default;
    explicit PipeSocket(int fd) : m_fd(fd) {}
    ~PipeSocket() { Close(); }
    PipeSocket(PipeSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    PipeSocket& operator=(PipeSocket&& other) noexcept;
    PipeSocket(const PipeSocket&) = delete;
    PipeSocket& operator=(const PipeSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();

    // A listening socket bound at path (any old file there removed first),
    // open for every local user to connect: access is checked per peer.
    static Status Listen(const std::string& path, PipeSocket& socket);
    // The same with another mode of the socket file.
    static Status Listen(const std::string& path, uint32_t mode, PipeSocket& socket);
    // Connects to the socket at path. NotFound when nothing listens there,
    // PipeBusy when its queue of waiting clients is full.
    static Status Connect(const std::string& path, PipeSocket& socket);

    // Waits until the socket is ready for events (POLLIN, POLLOUT) or has
    // hung up. deadlineMs is a steady-clock time (0: none); Timeout past it.
    // With `also`, until either socket is.
    Status WaitReady(short events, uint64_t deadlineMs, const PipeSocket* also = nullptr) const;

    Status SendFrame(char kind, const void* data, uint32_t size) const;
    // One message: its kind, its first `size` bytes into buffer and its
    // whole payload length. PipeNotConnected when the peer has gone.
    Status ReceiveFrame(char& kind, void* buffer, uint32_t size, uint32_t& length,
                        uint64_t deadlineMs) const;
    // The next data message, until deadlineMs (0: however long it waits;
    // Timeout after it); other kinds are passed over. Its first `size` bytes into buffer and how
    // many in bytesRead; MoreData when the message was longer.
    Status ReceiveData(void* buffer, uint32_t size, uint32_t& bytesRead,
                       uint64_t deadlineMs = 0) const;

    // The steady clock in milliseconds; deadlines are measured on it.
    static uint64_t Now();
    // The deadline timeoutMs from now; 0 (none) for Infinite.
    static uint64_t DeadlineAfter(uint32_t timeoutMs);

private:
    int m_fd = -1;
};

} // namespace platform
