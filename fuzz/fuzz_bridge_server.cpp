// A bridge session's input as it arrives, in pieces of any size: the frames
// are cut out, the requests decoded and the registry's served on a computer
// of the fuzzer's own, and every reply must be one the client can decode.
#include "fuzz/FuzzInput.h"
#include "platform/bridge/BridgeHandlers.h"
#include "platform/remote/BridgeProtocol.h"

#include <cstdlib>

using namespace platform;
using namespace platform::remote;

namespace {

bool IsServedHere(MessageKind kind) {
    const auto k = static_cast<uint16_t>(kind);
    return (k >= static_cast<uint16_t>(MessageKind::RegConnect) &&
            k <= static_cast<uint16_t>(MessageKind::RegTransaction));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRoot();
    FuzzInput input(data, size);
    bridge::BridgeKeys keys;
    if (!Succeeded(keys.Connect())) {
        std::abort();
    }
    FrameReader frames;
    while (!input.Empty()) {
        const std::string piece = input.Piece();
        frames.Append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
        std::vector<uint8_t> message;
        Status next;
        while (Succeeded(next = frames.Next(message))) {
            Request request;
            if (DecodeRequest(message.data(), message.size(), request) != Status::Success ||
                !IsServedHere(request.kind) || request.kind == MessageKind::RegConnect) {
                continue;
            }
            Reply reply;
            reply.kind = request.kind;
            reply.id = request.id;
            bridge::ServeRegistry(keys, request, reply);
            const std::vector<uint8_t> encoded = EncodeReply(reply);
            Reply decoded;
            if (encoded.size() <= MaxFrameBytes &&
                DecodeReply(encoded.data(), encoded.size(), decoded) != Status::Success) {
                std::abort();
            }
        }
        if (next == Status::BadFormat) {
            break; // the bridge ends such a session
        }
    }
    return 0;
}
