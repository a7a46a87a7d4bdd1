#include "platform/ctl/Commands.h"

#include <cstdio>

// FIXME: the 'users' subcommand is not built yet.
int RunUsersCommand(const CommandContext&, const std::vector<std::string>&) {
    std::fprintf(stderr, "platformctl: 'users' is not available in this build\n");
    return 2;
}
