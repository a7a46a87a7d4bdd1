#include "platform/bridge/BridgeHandlers.h"

#include "platform/pipes/NamedPipe.h"

namespace platform::bridge {

void ServePipe(const remote::Request& request, remote::Reply& reply) {
    if (request.size > remote::MaxDataBytes) {
        reply.status = Status::InvalidParameter;
        return;
    }
    // Only a pipe of this computer: the name is one path component, which
    // the pipe's own parsing checks.
    if (request.name.find(u'\\') != std::u16string::npos) {
        reply.status = Status::InvalidParameter;
        return;
    }
    std::vector<uint8_t> out(request.size);
    uint32_t read = 0;
    reply.status = CallNamedPipe(u"\\\\.\\pipe\\" + request.name, request.data.data(),
                                 static_cast<uint32_t>(request.data.size()), out.data(),
                                 request.size, read, request.timeoutMs);
    if (Succeeded(reply.status) || reply.status == Status::MoreData) {
        out.resize(std::min<size_t>(read, out.size()));
        reply.data = std::move(out);
    }
}

} // namespace platform::bridge
