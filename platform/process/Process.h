#pragma once

#include "platform/common/Status.h"
#include "platform/desktop/Desktop.h"
#include "platform/process/TaskGroup.h"
#include "platform/process/TaskOutput.h"
#include "platform/security/Security.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct PasswdEntry;

constexpr uint32_t RealtimePriorityClass = 0x100;
constexpr uint32_t HighPriorityClass = 0x80;
constexpr uint32_t NormalPriorityClass = 0x20;
constexpr uint32_t IdlePriorityClass = 0x40;
constexpr uint32_t CreateNewConsole = 0x10;
constexpr uint32_t DetachedProcess = 0x8;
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

// Checks the password through PAM (the service "platform-logon" when
// installed, else "other"): authentication, then the account's validity.
// LogonFailure for a wrong password, an unknown, locked or expired account or
// a domain other than empty, "." or this computer's name, without the fail
// delay. Account names ignore letter case. InvalidParameter for an unknown
// logon type or a provider other than the default. A non-root caller can
// check only its own password (PAM's rule).
Status LogonUser(const std::u16string& user, const std::u16string& domain,
                 const std::u16string& password, uint32_t logonType, uint32_t provider,
                 std::unique_ptr<LogonToken>& token);

// Logs on an account without its password, as a service running as root
// starts the tasks of the accounts it serves: the account must be known
// here (letter case ignored) and pass PAM's account stage (an expired
// account fails there; a locked password alone does not, as the task needs
// none, which is cron's rule too) and session stage of the layer's service.
// LogonFailure when PAM refuses, with its reason in `reason`; AccessDenied
// unless the caller is root; NoSuchUser for an unknown account. Within a
// LaunchScope each account is looked up and checked once.
Status LogonUserWithoutPassword(const std::u16string& user, std::unique_ptr<LogonToken>& token,
                                std::string& reason);

struct StartupInfo {
    uint32_t size = 68;
    uint32_t flags = 0;
    uint16_t showWindow = 0;
    // The desktop a shown process opens its windows on; none: the caller's
    // display, if any (none for a detached process).
    const InteractiveDesktop* desktop = nullptr;
    // A detached process's merged output is kept here; null drops it.
    std::shared_ptr<TaskOutput> output;
    // NAME=value texts applied in order to a detached process's environment
    // after TaskEnvironment's, as they stand (no $NAME is expanded). LOGNAME,
    // USER and the display variables stay as the layer sets them, and a text
    // that is no NAME=value is left out. SHELL names the program that runs
    // the command line (SHELL -c LINE). Null: none.
    const std::vector<std::u16string>* environment = nullptr;
};

// The started process. The layer reaps it when it ends, waited for or not.
struct ProcessInfo {
    int32_t processId = 0;
    // A detached process's control group, which holds everything it starts;
    // null where the system gives none (see TaskGroup), and for the others.
    std::shared_ptr<TaskGroup> group;
};

// Starts `commandLine` through /bin/sh -c (or the SHELL of the start-up
// information's environment, for a detached process) as the calling
// process's account,
// at the priority class in creationFlags (real time SCHED_RR priority 1, or
// nice -10 where the system refuses real time; high nice -10; normal nice 0;
// idle SCHED_IDLE; no or an unknown class: normal; several: the lowest). A
// hidden process (showWindow 0 with StartfUseShowWindow) gets no terminal and
// no display: stdin from /dev/null, a session of its own, no variable of
// DisplayVariableNames(); otherwise it shares the caller's standard streams
// and session, and the desktop of the start-up information replaces the
// caller's display variables. CreateNewConsole has no effect: there is no
// console to make.
// inheritHandles false closes every descriptor above stderr in the child.
// The child starts with no blocked or ignored signals.
//
// DetachedProcess starts a task that holds nothing of its starter, as a
// service's tasks must: standard input from /dev/null, standard output and
// error into a pipe that this process empties (OutputDrain, keeping it in
// startup.output), a process group of its own and a control group of its
// own where the system gives one (info.group), no descriptor
// above stderr whatever inheritHandles says, umask 022, the account's home
// as working folder ("/" when it cannot be entered) and the environment of
// TaskEnvironment instead of the caller's, with the desktop's variables when
// it is shown and given one. A descriptor in the
// attributes must be valid (else InvalidSecurityDescriptor); access to the
// process is then the system's, by account. Fails with BadFormat for an
// empty or blank command line or one holding a zero; a child that cannot
// start the interpreter is a failure (InvalidParameter for a command line
// too long for the system), never a process id.
Status CreateProcess(const std::u16string& commandLine, const SecurityAttributes* process,
                     const SecurityAttributes* thread, bool inheritHandles, uint32_t creationFlags,
                     const StartupInfo& startup, ProcessInfo& info);
// The same as the token's account (its groups from the group database,
// setgid, setuid; HOME, USER and LOGNAME set; the working directory is the
// caller's). NoSuchUser when the account is gone since the logon.
Status CreateProcessAsUser(const LogonToken& token, const std::u16string& commandLine,
                           const SecurityAttributes* process, const SecurityAttributes* thread,
                           bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                           ProcessInfo& info);

// The whole environment of a detached task of `account`, as Debian's cron
// gives it: HOME, LOGNAME and USER of the account, SHELL=/bin/sh, PATH
// /usr/local/bin:/usr/bin:/bin (the sbin folders first for root), LANG and
// TZ when the caller has them; then every `task_env.NAME=value` line of
// platform.conf, which may replace any of these but LOGNAME and USER. A
// NAME that is not a shell variable's name is left out, and so is a display
// variable: a task reaches a display only through its desktop.
std::vector<std::string> TaskEnvironment(const PasswdEntry& account);

// Waits for a process started by the layer (tests); its exit status, 128 +
// the signal for one killed by a signal. Timeout while it runs (0xFFFFFFFF
// waits for ever); NotFound for a process the layer did not start, or whose
// status was already taken or dropped (the layer keeps the last 256 ended
// children that nobody waited for).
Status WaitForProcess(const ProcessInfo& info, uint32_t timeoutMs, int& exitStatus);

// Instead of a wait: `ended` is called once, on the layer's reaper thread,
// with the exit status (-1 when a signal ended it) and the signal (0 none),
// at once when the process has already ended. It must not block. NotFound
// as for WaitForProcess.
Status WatchProcess(const ProcessInfo& info, std::function<void(int exitCode, int signal)> ended);

// Ends a detached process and everything it started: a request (SIGTERM)
// to every process of its control group, or all of them at once (SIGKILL)
// when `force` is set; without a control group the same to its process
// group, which a child's setsid leaves. NotFound when nothing is left.
Status TerminateProcessGroup(const ProcessInfo& info, bool force);

// `emptied` is called once, on the layer's thread, when the last process of
// a detached process's control group has ended (its own and whatever it
// left running), or at once when that has happened. It must not block.
// NotSupported for a process without a control group.
Status WatchTaskGroup(const ProcessInfo& info, std::function<void()> emptied);

// Why detached processes get no control group of their own: empty while
// they do (or before the first has been started).
std::u16string TaskGroupsUnavailable();

} // namespace platform
