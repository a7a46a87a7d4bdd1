#include "platform/pipes/NamedPipe.h"

#include "platform/pipes/NamedPipeClient.h"

namespace platform {

Status CallNamedPipe(const std::u16string& path, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesRead, uint32_t timeoutMs) {
    std::unique_ptr<NamedPipeClient> client;
    Status s = NamedPipeClient::Open(path, timeoutMs, client);
    if (!Succeeded(s)) {
        return s;
    }
    uint32_t written = 0;
    s = client->Write(in, inSize, written);
    if (!Succeeded(s)) {
        return s;
    }
    return client->Read(out, outSize, bytesRead);
}

} // namespace platform
