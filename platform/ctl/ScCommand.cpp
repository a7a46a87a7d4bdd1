#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'sc' subcommand is not built yet.
int RunScCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'sc' is not available in this build\n");
    return 2;
}
