#pragma once

#include "platform/common/Status.h"
#include "platform/security/Security.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

constexpr uint32_t RealtimePriorityClass = 0x100;
constexpr uint32_t HighPriorityClass = 0x80;
constexpr uint32_t NormalPriorityClass = 0x20;
constexpr uint32_t IdlePriorityClass = 0x40;
constexpr uint32_t CreateNewConsole = 0x10;
constexpr uint32_t LogonInteractive = 2;
constexpr uint32_t LogonProviderDefault = 0;
constexpr uint32_t StartfUseShowWindow = 1;
constexpr uint16_t ShowHide = 0;
constexpr uint16_t ShowDefault = 10;

// A logged-on account: who it is (uid, gid, name). Dropping it logs off.
class LogonToken {
public:
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string userName;
};

// Checks the password through PAM (interactive logon). LogonFailure for a
// wrong password or an unknown account, without the fail delay.
Status LogonUser(const std::u16string& user, const std::u16string& domain,
                 const std::u16string& password, uint32_t logonType, uint32_t provider,
                 std::unique_ptr<LogonToken>& token);

struct StartupInfo {
    uint32_t size = 68;
    uint32_t flags = 0;
    uint16_t showWindow = 0;
};

// The started process. The layer reaps it when it ends, waited for or not.
struct ProcessInfo {
    int32_t processId = 0;
};

// Starts `commandLine` through /bin/sh -c as the calling process's account,
// at the priority class in creationFlags (real time SCHED_RR, high nice -10,
// normal nice 0, idle SCHED_IDLE). A hidden process (showWindow 0 with
// StartfUseShowWindow) gets no terminal: stdin from /dev/null, and it runs
// in a session of its own. Fails (BadFormat) for an empty command line.
Status CreateProcess(const std::u16string& commandLine, const SecurityAttributes* process,
                     const SecurityAttributes* thread, bool inheritHandles, uint32_t creationFlags,
                     const StartupInfo& startup, ProcessInfo& info);
// The same as the token's account (initgroups, setgid, setuid).
Status CreateProcessAsUser(const LogonToken& token, const std::u16string& commandLine,
                           const SecurityAttributes* process, const SecurityAttributes* thread,
                           bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                           ProcessInfo& info);

// Waits for a process started by the layer (tests); its exit status.
Status WaitForProcess(const ProcessInfo& info, uint32_t timeoutMs, int& exitStatus);

} // namespace platform
