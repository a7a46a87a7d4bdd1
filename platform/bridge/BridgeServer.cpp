#include "platform/bridge/BridgeServer.h"

#include "platform/bridge/BridgeHandlers.h"
#include "platform/remote/Computer.h"
#include "platform/users/Users.h"

#include <algorithm>
#include <cerrno>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace platform::bridge {

namespace {

using remote::MessageKind;

// Requests running at once on threads of their own; more wait for one.
constexpr size_t kMaxWorkers = 16;

bool IsRegistryKind(MessageKind kind) {
    const auto k = static_cast<uint16_t>(kind);
    return (k >= static_cast<uint16_t>(MessageKind::RegConnect) &&
            k <= static_cast<uint16_t>(MessageKind::RegDeleteKey)) ||
           kind == MessageKind::RegOpenKeyRead || kind == MessageKind::RegEnumKeys ||
           kind == MessageKind::RegEnumValues || kind == MessageKind::RegOpenKeys ||
           kind == MessageKind::RegTransaction || kind == MessageKind::RegQueryValues ||
           kind == MessageKind::RegScanTree || kind == MessageKind::RegQueryValueName;
}

void ServeRequest(BridgeKeys& keys, const remote::Request& request, remote::Reply& reply) {
    switch (request.kind) {
    case MessageKind::ScmTransact:
        return ServeServices(request, reply);
    case MessageKind::PipeCall:
        return ServePipe(request, reply);
    case MessageKind::UserEnum:
    case MessageKind::GroupMembers:
    case MessageKind::AccountLookup:
        return ServeUsers(request, reply);
    case MessageKind::EventRead:
        return ServeEvents(request, reply);
    default:
        if (IsRegistryKind(request.kind)) {
            return ServeRegistry(keys, request, reply);
        }
        reply.status = Status::NotSupported;
        return;
    }
}

} // namespace

BridgeServer::~BridgeServer() {
    WaitForWorkers(0);
}

bool BridgeServer::WriteAll(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(m_output, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void BridgeServer::Answer(remote::Reply& reply) {
    bool inBounds = false;
    std::vector<uint8_t> message = remote::EncodeReply(reply, &inBounds);
    // The client ends the session on a malformed reply, so one that would be
    // (too big, a text beyond the bounds) goes as a bare failure instead.
    if (!inBounds) {
        remote::Reply bare;
        bare.kind = reply.kind;
        bare.id = reply.id;
        bare.status = Status::InsufficientBuffer;
        message = remote::EncodeReply(bare);
    }
    WriteMessage(message);
}

void BridgeServer::WriteMessage(const std::vector<uint8_t>& message) {
    const std::vector<uint8_t> framed = remote::Frame(message);
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (!m_outputBroken && !WriteAll(framed.data(), framed.size())) {
        m_outputBroken = true; // the client has gone; its input's end follows
    }
}

void BridgeServer::WaitForWorkers(size_t atMost) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_workerEnded.wait(lock, [&] { return m_workers <= atMost; });
}

void BridgeServer::Dispatch(remote::Request request) {
    remote::Reply reply;
    reply.kind = request.kind;
    reply.id = request.id;
    if (request.kind == MessageKind::Hello) {
        // The version both speak; an older client gets its own, so that it
        // finds the version it expects.
        reply.version = std::min(request.version, remote::ProtocolVersion);
        reply.status =
            request.version >= remote::MinProtocolVersion ? Status::Success : Status::NotSupported;
        if (!Succeeded(reply.status)) {
            reply.version = remote::ProtocolVersion;
        }
        reply.computer = LocalComputerName();
        GetCurrentUserName(reply.user);
        // As every request: one with id 0 gets no reply, and the client
        // would take one for the answer to its next.
        if (request.id != 0) {
            Answer(reply);
        }
        return;
    }
    if (IsRegistryKind(request.kind)) {
        // Quick, and in the order they came: a key is closed only after the
        // requests sent before on it.
        ServeRegistry(m_keys, request, reply);
        if (request.id != 0) {
            Answer(reply);
        }
        return;
    }
    WaitForWorkers(kMaxWorkers - 1);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_workers;
    }
    std::thread([this, request = std::move(request), reply = std::move(reply)]() mutable {
        ServeRequest(m_keys, request, reply);
        if (request.id != 0) {
            Answer(reply);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        --m_workers;
        m_workerEnded.notify_all();
    }).detach();
}

Status BridgeServer::Serve(std::string& why) {
    // A subtree's reply runs to megabytes: kept in the heap, its buffers are
    // not mapped, zeroed and unmapped again (a TLB flush each) per reply.
    constexpr int kLargeBuffer = static_cast<int>(remote::MaxFrameBytes) + 65536;
    mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
    mallopt(M_TRIM_THRESHOLD, 2 * kLargeBuffer);
    if (!WriteAll(reinterpret_cast<const uint8_t*>(remote::BridgePreamble),
                  sizeof remote::BridgePreamble)) {
        why = "cannot write to the client";
        return Status::NoData;
    }
    remote::FrameReader frames;
    bool greeted = false;
    for (;;) {
        uint8_t buffer[65536];
        const ssize_t n = ::read(m_input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; // the client ended the session
        }
        frames.Append(buffer, static_cast<size_t>(n));
        std::vector<uint8_t> message;
        Status next;
        while (Succeeded(next = frames.Next(message))) {
            remote::Request request;
            const Status decoded = remote::DecodeRequest(message.data(), message.size(), request);
            if (decoded == Status::BadFormat) {
                why = "malformed request (" + std::to_string(message.size()) + " bytes)";
                WaitForWorkers(0);
                return Status::BadFormat;
            }
            if (!greeted && (decoded != Status::Success || request.kind != MessageKind::Hello)) {
                why = "the first request was not a hello";
                WaitForWorkers(0);
                return Status::BadFormat;
            }
            greeted = true;
            if (decoded == Status::NotSupported) {
                // A kind of a newer client: its header and the refusal,
                // which the client can read whatever fields it expects.
                remote::Reply reply;
                reply.kind = request.kind;
                reply.id = request.id;
                reply.status = Status::NotSupported;
                if (request.id != 0) {
                    WriteMessage(remote::EncodeReply(reply));
                }
                continue;
            }
            Dispatch(std::move(request));
        }
        if (next == Status::BadFormat) {
            why = "a frame longer than the protocol allows";
            WaitForWorkers(0);
            return Status::BadFormat;
        }
    }
    WaitForWorkers(0);
    if (frames.Buffered() > 0) {
        why = "the input ended inside a frame";
        return Status::BadFormat;
    }
    return Status::Success;
}

} // namespace platform::bridge
