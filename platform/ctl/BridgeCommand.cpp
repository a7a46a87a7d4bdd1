// platformctl bridge: the far side of a remote session. It serves the
// client's requests on standard input and output until the input ends, as
// this computer's own calls made by the account it runs as.
#include "platform/bridge/BridgeServer.h"
#include "platform/ctl/Commands.h"
#include "platform/root/Root.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int RunBridgeCommand(const CommandContext& context, const std::vector<std::string>& args) {
    if (!args.empty() || !context.computer.empty()) {
        std::fprintf(stderr, "usage: platformctl [--root DIR] bridge\n");
        return 2;
    }
    // A computer without its root is no computer: the client finds it
    // unreachable, with this line as the reason.
    struct stat root {};
    if (::stat(platform::Root::Path().c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) {
        std::fprintf(stderr, "platformctl bridge: no computer has its root at %s\n",
                     platform::Root::Path().c_str());
        return 1;
    }
    // A client that has gone must end the writes, not the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The session keeps the real streams; what the layer or a library might
    // print on stdout goes to stderr, where it cannot break a frame.
    const int input = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int output = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || output < 0 || nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(2, 1) < 0) {
        std::fprintf(stderr, "platformctl bridge: cannot take over the standard streams\n");
        return 1;
    }
    ::close(nothing);
    std::string why;
    platform::Status status = platform::Status::Success;
    {
        platform::bridge::BridgeServer server(input, output);
        status = server.Serve(why);
    }
    ::close(output);
    ::close(input);
    if (!platform::Succeeded(status)) {
        std::fprintf(stderr, "platformctl bridge: %s\n", why.c_str());
        return 1;
    }
    return 0;
}
