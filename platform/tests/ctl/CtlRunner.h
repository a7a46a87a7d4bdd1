#pragma once

#include "platform/tests/support/TestFolder.h"

#include <string>
#include <sys/types.h>
#include <vector>

// What one run of platformctl produced.
struct CtlResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the built platformctl with these arguments as a real process and
// waits for it; with `uid` set, as that user (and the group of that number),
// with `groups` as its supplementary groups.
CtlResult RunCtl(const std::vector<std::string>& args, uid_t uid = static_cast<uid_t>(-1),
                 const std::vector<gid_t>& groups = {});

// Starts platformctl without waiting; Wait collects it by its process id.
pid_t StartCtl(const std::vector<std::string>& args);
int WaitCtl(pid_t pid);
