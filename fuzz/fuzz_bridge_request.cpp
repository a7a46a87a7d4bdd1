// The bridge's requests as the bridge decodes them: whatever is accepted
// encodes back to the very same bytes, and nothing else is accepted.
#include "platform/remote/BridgeProtocol.h"

#include <cstdlib>

using namespace platform;
using namespace platform::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Request request;
    if (DecodeRequest(data, size, request) != Status::Success) {
        return 0;
    }
    const std::vector<uint8_t> again = EncodeRequest(request);
    if (again != std::vector<uint8_t>(data, data + size)) {
        std::abort();
    }
    return 0;
}
