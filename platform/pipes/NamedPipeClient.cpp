#include "platform/pipes/NamedPipeClient.h"

#include "platform/pipes/PipeName.h"
#include "platform/remote/Computer.h"
#include "platform/sync/Sync.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace platform {

namespace {

// How long a client waits before it tries again when even the queue of
// waiting clients is full.
constexpr uint32_t kRetryMs = 10;

// The default time-out that the pipe's server wrote beside its socket.
Status ReadDefaultTimeout(const PipeName& name, uint32_t& timeoutMs) {
    std::ifstream info(name.InfoFile());
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("timeout=", 0) == 0) {
            uint32_t value = 0;
            const auto [end, error] =
                std::from_chars(line.data() + 8, line.data() + line.size(), value);
            if (error != std::errc() || end != line.data() + line.size()) {
                return Status::BadFormat;
            }
            timeoutMs = value;
            return Status::Success;
        }
    }
    return Status::NotFound;
}

uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

Status NamedPipeClient::Open(const std::u16string& path, uint32_t timeoutMs,
                             std::unique_ptr<NamedPipeClient>& client) {
    PipeName name;
    Status s = PipeName::Parse(path, name);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    if (!IsLocalComputer(name.Computer())) {
        // FIXME: another computer's pipe is reached by CallNamedPipe only
        // (its bridge makes the call there); a client that keeps the pipe
        // open across several messages is not carried by the transport.
        return Fail(Status::Unreachable);
    }
    uint32_t wait = timeoutMs;
    if (wait == 0 && !Succeeded(ReadDefaultTimeout(name, wait))) {
        return Fail(Status::NotFound); // no server has written one
    }
    const uint64_t deadline = PipeSocket::DeadlineAfter(wait);
    // The administrators' door, where the pipe has one and this process may
    // reach it (the kernel refuses everybody else at once); otherwise, or
    // when it is full, the common one.
    for (;;) {
        PipeSocket socket;
        s = PipeSocket::Connect(name.AdminSocketFile(), socket);
        if (!Succeeded(s)) {
            s = PipeSocket::Connect(name.SocketFile(), socket);
        }
        if (s == Status::PipeBusy) {
            if (deadline != 0 && PipeSocket::Now() >= deadline) {
                return Fail(Status::Timeout);
            }
            Sleep(kRetryMs);
            continue;
        }
        if (!Succeeded(s)) {
            return Fail(s);
        }
        // Queued until the instance is free: the server's hello says that
        // it has taken this client, or that it refuses it.
        char kind = 0;
        unsigned char hello[4] = {};
        uint32_t length = 0;
        s = socket.ReceiveFrame(kind, hello, sizeof hello, length, deadline);
        if (s == Status::PipeNotConnected) {
            return Fail(Status::NotFound); // the server closed the pipe meanwhile
        }
        if (!Succeeded(s)) {
            return Fail(s);
        }
        if (kind != PipeSocket::Hello || length != sizeof hello) {
            return Fail(Status::BadPipe);
        }
        const uint32_t answer = Get32(hello);
        if (answer == Code(Status::AccessDenied)) {
            return Fail(Status::AccessDenied);
        }
        if (answer != 0) {
            return Fail(Status::BadPipe);
        }
        client.reset(new NamedPipeClient(std::move(socket)));
        return Status::Success;
    }
}

Status NamedPipeClient::Write(const void* buffer, uint32_t size, uint32_t& bytesWritten) {
    const Status s = m_socket.SendFrame(PipeSocket::Data, buffer, size);
    if (!Succeeded(s)) {
        return Fail(s == Status::PipeNotConnected ? Status::NoData : s);
    }
    bytesWritten = size;
    return Status::Success;
}

Status NamedPipeClient::Read(void* buffer, uint32_t size, uint32_t& bytesRead) {
    const Status s = m_socket.ReceiveData(buffer, size, bytesRead);
    return Succeeded(s) ? s : Fail(s);
}

} // namespace platform
