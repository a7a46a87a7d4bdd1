#pragma once

#include "platform/common/Status.h"

#include <chrono>
#include <string>
#include <vector>

namespace platform {

// How a helper program ended.
struct HelperResult {
    int exitStatus = -1;     // -1: a signal ended it, or it never ran
    int signal = 0;          // the signal that ended it, 0 none
    bool timedOut = false;   // killed at the time limit
    std::string errorOutput; // the start of what it wrote to stderr
};

// Runs a program the service relies on (a mailer, say) as a child of this
// process: `argv[0]` is its full path, the rest its arguments as they are,
// never through a shell. `input` goes to its standard input, which is then
// closed; its standard output is discarded and the first 4 KiB of its
// standard error kept. It gets this process's environment less nothing and
// no other descriptor. After `limit` it is killed (SIGKILL to its process
// group) and reaped. NotFound when the program cannot be started; Success
// whenever it ran, however it ended (see `result`).
Status RunHelperProgram(const std::vector<std::string>& argv, const std::string& input,
                        std::chrono::milliseconds limit, HelperResult& result);

} // namespace platform
