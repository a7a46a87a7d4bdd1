#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'init' subcommand is not built yet.
int RunInitCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'init' is not available in this build\n");
    return 2;
}
