#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// How the child is scheduled: the platform's priority classes.
enum class Scheduling { Realtime, High, Normal, Idle };

// Everything a new child needs, worked out before it is made: the child runs
// in the service's memory until its exec and may only make system calls, so
// it must not look up accounts, format texts or allocate.
struct LaunchPlan {
    std::string commandLine;       // run by `shell -c`
    std::string shell = "/bin/sh"; // the program that runs it
    Scheduling scheduling = Scheduling::Normal;
    bool hidden = false;        // no terminal: new session, stdin from /dev/null
    bool closeHandles = false;  // close every descriptor above stderr
    bool switchAccount = false; // run as uid/gid with groups
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<std::string> environment; // "NAME=value", the whole of it
    bool nullInput = false;               // standard input from /dev/null
    bool ownGroup = false;                // a process group of its own (hidden: a session)
    int outputFd = -1;                    // standard output and error; -1 keeps the caller's
    std::string workingDirectory;         // entered as the new account; "/" when it cannot be
    int fileMask = -1;                    // the umask; -1 keeps the caller's
    int groupProcsFd = -1;                // cgroup.procs of the control group it enters first
};

// Starts one child by the plan. The child reports any failure before its
// program runs back through a close-on-exec pipe, so a child that could not
// start is a failure here, not a process id. The reaper owns every child.
class ChildLaunch {
public:
    // `groupError`, when given, gets the errno of a child that could not
    // enter its control group (0 otherwise); the start has then failed.
    static Status Start(const LaunchPlan& plan, pid_t& pid, int* groupError = nullptr);
};

} // namespace platform
