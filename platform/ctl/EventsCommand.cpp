#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'events' subcommand is not built yet.
int RunEventsCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'events' is not available in this build\n");
    return 2;
}
