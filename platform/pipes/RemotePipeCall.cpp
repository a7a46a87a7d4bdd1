/*
 * Turns a pipe call for another computer into one request and reply through remote::CallRemote,
 * then copies the reply into the caller's buffer. bytesRead is set only when the call ends in
 * Success or MoreData.
 */
#include "platform/pipes/RemotePipeCall.h"

#include "platform/remote/SessionPool.h"

#include <algorithm>
#include <cstring>

namespace platform {

Status CallRemoteNamedPipe(const std::u16string& computer, const std::u16string& path,
                           const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t& bytesRead, uint32_t timeoutMs) {
    if ((in == nullptr && inSize > 0) || (out == nullptr && outSize > 0) ||
        inSize > remote::MaxDataBytes || outSize > remote::MaxDataBytes) {
        return Fail(Status::InvalidParameter);
    }
    // The pipe's own name: what follows "\\COMPUTER\pipe\".
    const size_t computerEnd = path.find(u'\\', 2);
    // Example: in "\\SRV\pipe\a" computerEnd is 5 and pipeEnd 10, so the name starts at 11. A
    // missing first backslash passes npos on to the check below.
    const size_t pipeEnd =
        computerEnd == std::u16string::npos ? computerEnd : path.find(u'\\', computerEnd + 1);
    if (pipeEnd == std::u16string::npos) {
        return Fail(Status::InvalidParameter);
    }
    remote::Request request;
    request.kind = remote::MessageKind::PipeCall;
    request.name = path.substr(pipeEnd + 1);
    const auto* bytes = static_cast<const uint8_t*>(in);
    request.data.assign(bytes, bytes + inSize);
    request.size = outSize;
    request.timeoutMs = timeoutMs;
    remote::Reply reply;
    const Status s = remote::CallRemote(computer, request, reply);
    // MoreData still brings the first part of the answer, so it goes on to the copy.
    if (s != Status::Success && s != Status::MoreData) {
        return Fail(s);
    }
    // The bridge never sends more than was asked for; a reply that does is
    // cut to the buffer.
    const auto got = static_cast<uint32_t>(std::min<size_t>(reply.data.size(), outSize));
    // With nothing to copy, out may be null, which memcpy does not allow even for zero bytes.
    if (got > 0) {
        std::memcpy(out, reply.data.data(), got);
    }
    bytesRead = got;
    return s == Status::MoreData ? Fail(s) : s;
}

} // namespace platform
