#pragma once

#include "platform/desktop/DesktopLookup.h"

namespace platform {

// The facts of this machine: systemd-logind's sessions (sd-login), the X
// servers behind the sockets of /tmp/.X11-unix (found through the sockets'
// inodes, as lock files may be stale or missing) and the accounts they run
// as, the login records of utmp, the account database and the file system.
class SystemDesktop : public DesktopFacts {
public:
    bool LogindRuns() override;
    std::vector<LogindSession> Sessions() override;
    std::vector<XServer> XServers() override;
    bool AccountByName(const std::string& name, DesktopAccount& account) override;
    bool AccountByUid(uint32_t uid, DesktopAccount& account) override;
    bool OwnerOf(const std::string& path, uint32_t& uid) override;
    std::vector<std::string> FolderEntries(const std::string& folder) override;
    std::vector<uint32_t> LocalTerminalUsers() override;
    bool IsNormalAccount(uint32_t uid) override;
};

} // namespace platform
