#include "store/ControlClient.h"

#include "platform/pipes/NamedPipe.h"

#include <vector>

namespace {

platform::Status Call(const std::u16string& path, const ControlRequest& request,
                      ControlReply& reply, uint32_t timeoutMs) {
    const std::vector<uint8_t> message = EncodeControlRequest(request);
    std::vector<uint8_t> answer(MaxControlReplySize);
    uint32_t bytesRead = 0;
    const platform::Status status =
        platform::CallNamedPipe(path, message.data(), static_cast<uint32_t>(message.size()),
                                answer.data(), MaxControlReplySize, bytesRead, timeoutMs);
    if (!platform::Succeeded(status)) {
        return status == platform::Status::MoreData ? platform::Fail(platform::Status::BadFormat)
                                                    : status;
    }
    if (!DecodeControlReply(request.kind, answer.data(), bytesRead, reply)) {
        return platform::Fail(platform::Status::BadFormat);
    }
    return platform::Status::Success;
}

} // namespace

platform::Status CallControlPipe(const std::u16string& computer, const ControlRequest& request,
                                 ControlReply& reply, uint32_t timeoutMs) {
    return Call(u"\\\\" + computer + u"\\pipe\\kelvand2.control", request, reply, timeoutMs);
}

platform::Status CallUsersPipe(const std::u16string& computer, const ControlRequest& request,
                               ControlReply& reply, uint32_t timeoutMs) {
    return Call(u"\\\\" + computer + u"\\pipe\\kelvand2.users", request, reply, timeoutMs);
}
