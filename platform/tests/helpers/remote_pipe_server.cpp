// A named pipe server of one computer, for the remote tests:
//   remote_pipe_server NAME COUNT
// serves \\.\pipe\NAME of the computer of $PLATFORM_ROOT for COUNT calls
// (admitting every client): each reply is "reply to " followed by what the
// client sent. Prints "ready" once the pipe exists.
#include "platform/pipes/NamedPipe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: remote_pipe_server NAME COUNT\n");
        return 2;
    }
    const std::string name = argv[1];
    const int count = std::atoi(argv[2]);
    std::unique_ptr<platform::NamedPipeServer> server;
    const platform::Status s = platform::NamedPipeServer::Create(
        u"\\\\.\\pipe\\" + std::u16string(name.begin(), name.end()), 1, 512, 512, 3000, nullptr,
        server);
    if (!platform::Succeeded(s)) {
        std::fprintf(stderr, "remote_pipe_server: cannot create the pipe (%u)\n",
                     platform::Code(s));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        if (!platform::Succeeded(server->Connect())) {
            return 1;
        }
        char request[512];
        uint32_t read = 0;
        server->Read(request, sizeof request, read);
        std::string reply = "reply to " + std::string(request, read);
        uint32_t written = 0;
        server->Write(reply.data(), static_cast<uint32_t>(reply.size()), written);
        server->Disconnect();
    }
    return 0;
}
