#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'path' subcommand is not built yet.
int RunPathCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'path' is not available in this build\n");
    return 2;
}
