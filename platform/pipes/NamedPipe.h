#pragma once

#include "platform/common/Status.h"
#include "platform/security/Security.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The server end of a message-type duplex named pipe \\.\pipe\NAME (a
// SOCK_SEQPACKET socket under the root's run folder). One instance: while a
// client is connected, other clients find the pipe busy and wait for it.
// Access is checked against the peer's credentials and the pipe's security
// descriptor: a null discretionary list admits everybody, an access list
// admits the security identifiers it grants (S-1-5-32-544 stands for root and
// the administrators group).
class NamedPipeServer {
public:
    NamedPipeServer() = default;
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    // name is the full path "\\.\pipe\NAME". AlreadyExists when another
    // server of this computer serves the name.
    static Status Create(const std::u16string& name, uint32_t maxInstances, uint32_t outBufferSize,
                         uint32_t inBufferSize, uint32_t defaultTimeoutMs,
                         const SecurityAttributes* security,
                         std::unique_ptr<NamedPipeServer>& server);

    // Blocks until a permitted client connects. Clients the access check
    // refuses are turned away here without returning.
    Status Connect();
    // One whole message; MoreData when it is longer than the buffer (the
    // rest of it is lost).
    Status Read(void* buffer, uint32_t size, uint32_t& bytesRead);
    // The same, giving up with Timeout when no message came within
    // timeoutMs: a client that connects and never writes must not hold the
    // single instance for ever. The client stays connected; Disconnect it.
    Status Read(void* buffer, uint32_t size, uint32_t& bytesRead, uint32_t timeoutMs);
    Status Write(const void* buffer, uint32_t size, uint32_t& bytesWritten);
    Status Disconnect();

    // The account of the connected client, as the system vouches for it
    // (a call from another computer: the account its bridge runs as).
    // PipeNotConnected without a client.
    Status ClientUserName(std::u16string& name) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Connects to a pipe (local "\\.\pipe\NAME" or "\\COMPUTER\pipe\NAME", the
// local computer's own name included), writes one message, reads one reply
// and disconnects. timeoutMs 0 means the pipe's default time-out; it bounds
// the wait for a busy pipe. MoreData when the reply was longer than outSize
// (the buffer then holds its start). NotFound when nothing serves the pipe,
// AccessDenied when the server refused the caller, Timeout when it stayed busy.
Status CallNamedPipe(const std::u16string& path, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesRead, uint32_t timeoutMs);

} // namespace platform
