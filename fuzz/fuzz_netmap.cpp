// The network map as an administrator may write it: every computer it
// accepts has a name and, for ssh, a host, user and far paths that cannot
// become options or shell words on the way to the far side.
#include "fuzz/FuzzInput.h"
#include "platform/common/Text.h"
#include "platform/remote/NetworkMap.h"

#include <cstdlib>

using namespace platform;
using namespace platform::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NetworkMap map;
    std::vector<MapProblem> problems;
    NetworkMap::Parse(std::string(reinterpret_cast<const char*>(data), size), map, problems);
    for (const MappedComputer& computer : map.Computers()) {
        if (computer.name.empty() || !NetworkMap::IsSafeHostName(ToUtf8(computer.name))) {
            std::abort();
        }
        if (computer.method == ReachMethod::Ssh &&
            (!NetworkMap::IsSafeHostName(computer.host) ||
             (!computer.user.empty() && !NetworkMap::IsSafeHostName(computer.user)))) {
            std::abort();
        }
        for (const std::string& path : {computer.bridgeProgram, computer.farRoot}) {
            if (!path.empty() && (path[0] != '/' || path.find('\'') != std::string::npos)) {
                std::abort();
            }
        }
        if (map.Find(computer.name) == nullptr) {
            std::abort();
        }
    }
    for (const MapProblem& problem : problems) {
        if (problem.line == 0 || problem.text.empty()) {
            std::abort();
        }
    }
    return 0;
}
