#pragma once

#include "platform/scm/ScmSocket.h"
#include "platform/scm/ServiceControl.h"

#include <string>

namespace platform::scm {

// A started service program: its process and the manager's end of its
// control channel.
struct LaunchedProcess {
    int pid = 0;
    ScmSocket channel;
};

// Starts a service's program the way the manager does: the program path as
// its only argument, the control channel as descriptor 3 (named by
// PLATFORM_SERVICE_CHANNEL, with PLATFORM_SERVICE_NAME and PLATFORM_ROOT),
// standard input from /dev/null, standard output and error appended to
// <root>/services/<name>.log, in a session of its own, under the service's
// account.
class ServiceLauncher {
public:
    // Fails when the program cannot be run (NotFound, AccessDenied,
    // BadFormat) or the account is unknown (NoSuchUser); nothing is left
    // running then.
    static Status Launch(const ServiceConfig& config, LaunchedProcess& launched);

    // The Linux program an ImagePath names: a Linux path as it stands, a
    // Windows path through the drive map; surrounding quotes are dropped.
    static Status ResolveProgram(const std::u16string& imagePath, std::string& program);
};

} // namespace platform::scm
