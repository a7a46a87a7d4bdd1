#pragma once

#include "platform/common/Status.h"
#include "platform/pipes/PipeSocket.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The client end of a message-type named pipe, as opening the pipe's path
// gives it on the platform. CallNamedPipe is one transaction on it; tests
// and tools that need a client that stays connected, or that connects and
// leaves without a word, use it directly.
class NamedPipeClient {
public:
    ~NamedPipeClient() = default;
    NamedPipeClient(const NamedPipeClient&) = delete;
    NamedPipeClient& operator=(const NamedPipeClient&) = delete;

    // Connects to "\\.\pipe\NAME" or "\\COMPUTER\pipe\NAME" (this computer
    // under its own name too). While the single instance serves another
    // client this waits for it, at most timeoutMs (0: the pipe's default
    // time-out, Infinite: without end). NotFound when nothing serves the
    // pipe, AccessDenied when the server refused the caller, Timeout when
    // it stayed busy, Unreachable for another computer.
    static Status Open(const std::u16string& path, uint32_t timeoutMs,
                       std::unique_ptr<NamedPipeClient>& client);

    Status Write(const void* buffer, uint32_t size, uint32_t& bytesWritten);
    // One whole message; MoreData when it was longer than the buffer
    // (bytesRead is then size and the rest is lost).
    Status Read(void* buffer, uint32_t size, uint32_t& bytesRead);

private:
    explicit NamedPipeClient(PipeSocket socket) : m_socket(std::move(socket)) {}
    PipeSocket m_socket;
};

} // namespace platform
