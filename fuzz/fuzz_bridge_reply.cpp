// The bridge's replies as the client decodes them: whatever is accepted
// encodes back to the same bytes (a refusal's bare header aside).
#include "platform/remote/BridgeProtocol.h"

#include <cstdlib>

using namespace platform;
using namespace platform::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reply reply;
    if (DecodeReply(data, size, reply) != Status::Success) {
        return 0;
    }
    const std::vector<uint8_t> again = EncodeReply(reply);
    const bool bareRefusal = reply.status == Status::NotSupported && size == 10;
    if (!bareRefusal && again != std::vector<uint8_t>(data, data + size)) {
        std::abort();
    }
    Reply decoded;
    if (DecodeReply(again.data(), again.size(), decoded) != Status::Success) {
        std::abort();
    }
    return 0;
}
