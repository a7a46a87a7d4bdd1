/*
 * Carries out one request and reply on a named pipe. A path naming another computer is handed
 * whole to CallRemoteNamedPipe; otherwise a client is opened, writes once and reads once.
 */
#include "platform/pipes/NamedPipe.h"

#include "platform/pipes/NamedPipeClient.h"
#include "platform/pipes/PipeName.h"
#include "platform/pipes/RemotePipeCall.h"
#include "platform/remote/Computer.h"

namespace platform {

Status CallNamedPipe(const std::u16string& path, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t& bytesRead, uint32_t timeoutMs) {
    PipeName name;
    Status s = PipeName::Parse(path, name);
    // A path that fails to parse goes on to Open, which parses it again and returns the error.
    if (Succeeded(s) && !IsLocalComputer(name.Computer())) {
        return CallRemoteNamedPipe(name.Computer(), path, in, inSize, out, outSize, bytesRead,
                                   timeoutMs);
    }
    std::unique_ptr<NamedPipeClient> client;
    s = NamedPipeClient::Open(path, timeoutMs, client);
    if (!Succeeded(s)) {
        return s;
    }
    uint32_t written = 0;
    // timeoutMs has served its purpose in Open; neither Write nor Read receives it.
    s = client->Write(in, inSize, written);
    if (!Succeeded(s)) {
        return s;
    }
    return client->Read(out, outSize, bytesRead);
}

} // namespace platform
