// A bridge session's input as it arrives, in pieces of any size, served by
// the bridge's own session loop on a computer of the fuzzer's own: the
// greeting and its versions, kinds no version has, and the registry's kinds.
// Every reply must be whole and answer a request that was sent: one the
// client can decode, or the bare refusal of a kind it does not know.
//
// The first byte's low bit puts a hello of the newest version in front, so
// that inputs that do not begin with one still reach the requests after it.
// The kinds that leave the process (the manager, pipes, users, the event
// log) and the connect, which names a computer, are left out of the input.
#include "fuzz/FuzzInput.h"
#include "platform/bridge/BridgeServer.h"
#include "platform/remote/BridgeProtocol.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace platform::remote;

namespace {

bool LeavesTheProcess(MessageKind kind) {
    return kind == MessageKind::RegConnect || static_cast<uint16_t>(kind) >= 30;
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> ReadAll(int fd) {
    std::vector<uint8_t> bytes;
    ::lseek(fd, 0, SEEK_SET);
    uint8_t buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

struct Sent {
    Request request;
    bool known; // decoded whole; else a kind this side does not know
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot();
    FuzzInput input(data, size);
    std::vector<uint8_t> session;
    std::vector<Sent> answered; // in the order their replies must come
    if ((input.Byte() & 1) != 0) {
        Request hello;
        hello.kind = MessageKind::Hello;
        hello.id = 1;
        hello.version = ProtocolVersion;
        const std::vector<uint8_t> framed = Frame(EncodeRequest(hello));
        session.insert(session.end(), framed.begin(), framed.end());
        answered.push_back({hello, true});
    }
    FrameReader frames;
    bool broken = false;
    while (!input.Empty() && !broken) {
        const std::string piece = input.Piece();
        frames.Append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        std::vector<uint8_t> message;
        Status next;
        while (Succeeded(next = frames.Next(message))) {
            Request request;
            const Status decoded = DecodeRequest(message.data(), message.size(), request);
            if ((decoded == Status::Success || decoded == Status::NotSupported) &&
                LeavesTheProcess(request.kind)) {
                continue;
            }
            const std::vector<uint8_t> framed = Frame(message);
            session.insert(session.end(), framed.begin(), framed.end());
            if (decoded != Status::BadFormat && request.id != 0) {
                answered.push_back({request, decoded == Status::Success});
            }
        }
        // A frame that cannot be one (its length beyond the bound) goes on
        // as such: the session ends at it.
        if (next == Status::BadFormat) {
            const uint8_t tooLong[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            session.insert(session.end(), tooLong, tooLong + 4);
            broken = true;
        }
    }

    const int in = ::memfd_create("bridge-in", MFD_CLOEXEC);
    const int out = ::memfd_create("bridge-out", MFD_CLOEXEC);
    if (in < 0 || out < 0) {
        std::abort();
    }
    WriteAll(in, session);
    ::lseek(in, 0, SEEK_SET);
    Status served;
    {
        bridge::BridgeServer server(in, out);
        std::string why;
        served = server.Serve(why);
    }
    if (served != Status::Success && served != Status::BadFormat) {
        std::abort();
    }
    const std::vector<uint8_t> written = ReadAll(out);
    ::close(in);
    ::close(out);

    if (written.size() < sizeof BridgePreamble) {
        std::abort();
    }
    FrameReader replies;
    replies.Append(written.data() + sizeof BridgePreamble, written.size() - sizeof BridgePreamble);
    std::vector<uint8_t> message;
    size_t count = 0;
    while (Succeeded(replies.Next(message))) {
        if (count >= answered.size()) {
            std::abort(); // a reply to nothing that was asked
        }
        const Sent& sent = answered[count++];
        if (!sent.known) {
            Reply refusal;
            refusal.kind = sent.request.kind;
            refusal.id = sent.request.id;
            refusal.status = Status::NotSupported;
            if (message != EncodeReply(refusal)) {
                std::abort();
            }
            continue;
        }
        Reply reply;
        if (DecodeReply(message.data(), message.size(), reply) != Status::Success ||
            reply.kind != sent.request.kind || reply.id != sent.request.id) {
            std::abort();
        }
        if (reply.kind == MessageKind::Hello &&
            (reply.version > ProtocolVersion || reply.version < MinProtocolVersion)) {
            std::abort();
        }
    }
    if (replies.Buffered() > 0) {
        std::abort(); // half a reply
    }
    return 0;
}
