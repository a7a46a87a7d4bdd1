// platformctl path: the Linux path a Windows path of this computer stands for.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/paths/Paths.h"

#include <cstdio>

using namespace platform;

int RunPathCommand(const CommandContext&, const std::vector<std::string>& args) {
    // The path must arrive as one argument, so one with spaces has to be quoted in the shell.
    if (args.size() != 1) {
        std::fprintf(stderr, "platformctl path: expected one Windows path\n"
                             "usage: platformctl path WINPATH\n");
        return 2;
    }
    std::string linuxPath;
    // A path that can't be mapped ends with status 2, like wrong usage, and leaves stdout empty
    // for a calling script.
    if (!Succeeded(ToLinuxPath(FromUtf8(args[0]), linuxPath))) {
        std::fprintf(stderr,
                     "platformctl path: cannot map '%s': not a drive path of this computer\n",
                     args[0].c_str());
        return 2;
    }
    std::printf("%s\n", linuxPath.c_str());
    return 0;
}
