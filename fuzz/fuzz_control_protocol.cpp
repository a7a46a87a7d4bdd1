// The service's control pipe as the service and its clients decode it: a
// request or reply that decodes encodes to bytes that decode again to the
// same encoding, and no input crashes either side.
#include "store/ControlProtocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ControlRequest request;
    if (DecodeControlRequest(data, size, request) == ControlResult::Success) {
        const std::vector<uint8_t> once = EncodeControlRequest(request);
        ControlRequest again;
        if (DecodeControlRequest(once.data(), once.size(), again) != ControlResult::Success ||
            EncodeControlRequest(again) != once) {
            std::abort();
        }
    }
    for (ControlKind kind : {ControlKind::RunNow, ControlKind::History, ControlKind::Output,
                             ControlKind::Running, ControlKind::Clock, ControlKind::LastRuns,
                             ControlKind::SelfList, ControlKind::SelfReplace,
                             ControlKind::SelfChange}) {
        ControlReply reply;
        if (!DecodeControlReply(kind, data, size, reply)) {
            continue;
        }
        const std::vector<uint8_t> once = EncodeControlReply(kind, reply);
        ControlReply again;
        if (!DecodeControlReply(kind, once.data(), once.size(), again) ||
            EncodeControlReply(kind, again) != once) {
            std::abort();
        }
    }
    return 0;
}
