#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'bridge' subcommand is not built yet.
int RunBridgeCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'bridge' is not available in this build\n");
    return 2;
}
