// platformctl net: the network map of this computer, one computer a line:
//   WORKGROUP<TAB>NAME<TAB>ssh HOST [user=USER] [port=PORT] | local ROOT
// Lines of the map that were not understood are reported with their number
// on stderr (and the exit status is 1); the others are still listed.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/remote/NetworkMap.h"
#include "platform/root/Root.h"

#include <cstdio>

using namespace platform;

int RunNetCommand(const CommandContext& context, const std::vector<std::string>& args) {
    if (!args.empty() || !context.computer.empty()) {
        std::fprintf(stderr, "usage: platformctl [--root DIR] net\n");
        return 2;
    }
    remote::NetworkMap map;
    std::vector<remote::MapProblem> problems;
    const std::string file = Root::NetworkMapFile();
    remote::NetworkMap::Load(file, map, problems);
    if (!map.Refusal().empty()) {
        std::fprintf(stderr, "platformctl net: the network map is not used: %s\n",
                     map.Refusal().c_str());
        return 1;
    }
    for (const auto& workgroup : map.Workgroups()) {
        for (const auto& computer : map.ComputersOf(workgroup)) {
            std::string how;
            if (computer.method == remote::ReachMethod::Local) {
                how = "local " + computer.farRoot;
            } else {
                how = "ssh " + computer.host;
                if (!computer.user.empty()) {
                    how += " user=" + computer.user;
                }
                if (computer.port != 0) {
                    how += " port=" + std::to_string(computer.port);
                }
                if (!computer.bridgeProgram.empty()) {
                    how += " bridge=" + computer.bridgeProgram;
                }
                if (!computer.farRoot.empty()) {
                    how += " root=" + computer.farRoot;
                }
            }
            std::printf("%s\t%s\t%s\n", ToUtf8(workgroup).c_str(), ToUtf8(computer.name).c_str(),
                        how.c_str());
        }
    }
    for (const auto& problem : problems) {
        std::fprintf(stderr, "platformctl net: %s:%u: %s (line skipped)\n", file.c_str(),
                     problem.line, problem.text.c_str());
    }
    return std::fflush(stdout) == 0 && problems.empty() ? 0 : 1;
}
