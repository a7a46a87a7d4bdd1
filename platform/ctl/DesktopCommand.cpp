// platformctl desktop [--json]: the interactive desktop of this computer, as
// the tasks that may interact with it get it. One NAME=value line per
// variable, then the console user as a comment; with --json one object.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/desktop/Desktop.h"

#include <cstdio>

using namespace platform;

namespace {

void PrintJson(const InteractiveDesktop& desktop) {
    std::printf("{\"display\":%s,\"xauthority\":%s,\"wayland_display\":%s,\"runtime_dir\":%s,"
                "\"user\":%s}\n",
                platform::JsonString(FromUtf8(desktop.display)).c_str(),
                platform::JsonString(FromUtf8(desktop.xauthority)).c_str(),
                platform::JsonString(FromUtf8(desktop.waylandDisplay)).c_str(),
                platform::JsonString(FromUtf8(desktop.runtimeDir)).c_str(),
                platform::JsonString(FromUtf8(desktop.user)).c_str());
}

} // namespace

int RunDesktopCommand(const CommandContext& context, const std::vector<std::string>& args) {
    const bool json = args.size() == 1 && args[0] == "--json";
    if (!args.empty() && !json) {
        std::fprintf(stderr,
                     "platformctl desktop: unexpected '%s'\n"
                     "usage: platformctl desktop [--json]\n",
                     args[0].c_str());
        return 2;
    }
    // The lookup reads this machine's sessions; no bridge carries them.
    if (!context.computer.empty()) {
        std::fprintf(stderr, "platformctl desktop: works on this computer only\n");
        return 2;
    }
    InteractiveDesktop desktop;
    if (!Succeeded(FindInteractiveDesktop(desktop))) {
        std::fprintf(stderr, "platformctl desktop: no interactive desktop was found\n");
        return 1;
    }
    if (json) {
        PrintJson(desktop);
        return 0;
    }
    for (const std::string& variable : DesktopVariables(desktop)) {
        std::printf("%s\n", variable.c_str());
    }
    if (!desktop.user.empty()) {
        std::printf("# console user: %s\n", desktop.user.c_str());
    }
    return 0;
}
