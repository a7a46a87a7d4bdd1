#pragma once

#include "platform/common/Status.h"

#include <string>

namespace platform {

// A computer's root folder: everything one computer keeps lives below it.
// Two roots on one machine are two independent computers.
//
// Layout below the root:
//   registry.db        the registry (HKEY_LOCAL_MACHINE)
//   eventlog.db        the Application event log
//   history.db         the cron service's run history
//   platform.conf      the layer's settings (key=value lines)
//   netmap             the network map (remote computers)
//   run/               sockets: the manager's, named pipes
//   drives/<letter>/   the drive map's default folders
//   services/          the manager's log file of each service
//   secret/            files only root may read
class Root {
public:
    // PLATFORM_ROOT if set, else the system-wide default /var/lib/platform-root.
    static std::string Path();
    // The root a program uses when PLATFORM_ROOT is not set.
    static std::string DefaultPath();
    // Makes this process use another root (tests, --root options). Also sets
    // PLATFORM_ROOT so that children inherit it.
    static void Use(const std::string& path);

    // Creates a new computer root, or leaves an existing one unchanged. The
    // computer name defaults to the host name in capitals. It fills the new
    // registry, so it is defined with the registry (registry/RootInitialise.cpp):
    // nothing in root/ uses the registry, which finds its file through Root.
    static Status Initialise(const std::string& path, const std::u16string& computerName);

    static std::string RegistryFile() { return Path() + "/registry.db"; }
    static std::string EventLogFile() { return Path() + "/eventlog.db"; }
    static std::string HistoryFile() { return Path() + "/history.db"; }
    static std::string RuntimeDir() { return Path() + "/run"; }
    static std::string SecretDir() { return Path() + "/secret"; }
    static std::string ServiceLogDir() { return Path() + "/services"; }
    static std::string NetworkMapFile() { return Path() + "/netmap"; }

    // A setting of platform.conf, or fallback when it is absent.
    static std::string Setting(const std::string& key, const std::string& fallback);
};

} // namespace platform
