// A far side that greets as a bridge and then misbehaves, for the tests of
// the client's side. Started in place of ssh (whose arguments it ignores);
// FAKE_BRIDGE_MODE says how it answers the first request after the hello:
//   truncated   a reply whose last field is cut short
//   wrongkind   a well-formed reply of another kind
//   silent      no answer at all (it waits for its input to end)
#include "platform/remote/BridgeProtocol.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace platform::remote;

namespace {

bool ReadRequest(FrameReader& frames, Request& request) {
    std::vector<uint8_t> message;
    while (frames.Next(message) != platform::Status::Success) {
        uint8_t buffer[4096];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        frames.Append(buffer, static_cast<size_t>(n));
    }
    return DecodeRequest(message.data(), message.size(), request) == platform::Status::Success;
}

void Write(const std::vector<uint8_t>& bytes) {
    (void)!::write(1, bytes.data(), bytes.size());
}

} // namespace

int main() {
    const char* mode = std::getenv("FAKE_BRIDGE_MODE");
    const std::string how = mode != nullptr ? mode : "";
    Write(std::vector<uint8_t>(BridgePreamble, BridgePreamble + sizeof BridgePreamble));
    FrameReader frames;
    Request request;
    if (!ReadRequest(frames, request)) {
        return 1;
    }
    Reply hello;
    hello.kind = MessageKind::Hello;
    hello.id = request.id;
    hello.version = ProtocolVersion;
    hello.computer = u"FAKE";
    hello.user = u"nobody";
    Write(Frame(EncodeReply(hello)));
    if (!ReadRequest(frames, request)) {
        return 1;
    }
    Reply reply;
    reply.kind = request.kind;
    reply.id = request.id;
    if (how == "truncated") {
        std::vector<uint8_t> message = EncodeReply(reply);
        message.pop_back();
        Write(Frame(message));
    } else if (how == "wrongkind") {
        reply.kind = MessageKind::UserEnum;
        Write(Frame(EncodeReply(reply)));
    }
    // Stays until the client ends the session.
    while (ReadRequest(frames, request)) {
    }
    return 0;
}
