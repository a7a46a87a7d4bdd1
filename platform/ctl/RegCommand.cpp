#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'reg' subcommand is not built yet.
int RunRegCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'reg' is not available in this build\n");
    return 2;
}
