// The manager's protocol: requests and replies on its socket, messages on a
// service's control channel. Whatever is accepted encodes to bytes that
// decode to the same message again.
#include "fuzz/FuzzInput.h"
#include "platform/scm/ScmProtocol.h"

#include <cstdlib>

using namespace platform;
using namespace platform::scm;

namespace {

template <class Message>
void RoundTrip(const std::vector<uint8_t>& bytes,
               Status (*decode)(const std::vector<uint8_t>&, Message&),
               std::vector<uint8_t> (*encode)(const Message&)) {
    Message message;
    if (decode(bytes, message) != Status::Success) {
        return;
    }
    const std::vector<uint8_t> once = encode(message);
    Message again;
    if (decode(once, again) != Status::Success || encode(again) != once) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t which = input.Byte();
    const std::string rest = input.Rest();
    const std::vector<uint8_t> bytes(rest.begin(), rest.end());
    switch (which % 3) {
    case 0:
        RoundTrip<Request>(bytes, DecodeRequest, EncodeRequest);
        break;
    case 1:
        RoundTrip<Reply>(bytes, DecodeReply, EncodeReply);
        break;
    default:
        RoundTrip<ChannelMessage>(bytes, DecodeChannelMessage, EncodeChannelMessage);
        break;
    }
    return 0;
}
