// Process creation from a command line, as the service's account or as a
// logged-on account, at the platform's priority classes.
#include "platform/process/Process.h"

#include "platform/common/Text.h"
#include "platform/process/ChildLaunch.h"
#include "platform/process/ChildReaper.h"
#include "platform/security/PasswdDatabase.h"

#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Several class bits: the lowest class named wins. No known bit: normal.
Scheduling SchedulingFor(uint32_t creationFlags) {
    if (creationFlags & IdlePriorityClass) {
        return Scheduling::Idle;
    }
    if (creationFlags & NormalPriorityClass) {
        return Scheduling::Normal;
    }
    if (creationFlags & HighPriorityClass) {
        return Scheduling::High;
    }
    if (creationFlags & RealtimePriorityClass) {
        return Scheduling::Realtime;
    }
    return Scheduling::Normal;
}

bool IsHidden(const StartupInfo& startup) {
    return (startup.flags & StartfUseShowWindow) != 0 && startup.showWindow == ShowHide;
}

bool HasValidDescriptor(const SecurityAttributes* attributes) {
    return attributes == nullptr || attributes->securityDescriptor == nullptr ||
           IsValidSecurityDescriptor(attributes->securityDescriptor);
}

// The environment the caller has, with the given variables replaced and the
// removed ones left out.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replaced,
                                         const std::vector<std::string>& removed) {
    std::vector<std::string> result;
    auto nameOf = [](const std::string& variable) {
        return variable.substr(0, variable.find('='));
    };
    auto listed = [&](const std::vector<std::string>& names, const std::string& name) {
        for (const auto& entry : names) {
            if (nameOf(entry) == name) {
                return true;
            }
        }
        return false;
    };
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        const std::string entry(*variable);
        const std::string name = nameOf(entry);
        if (!listed(replaced, name) && !listed(removed, name)) {
            result.push_back(entry);
        }
    }
    result.insert(result.end(), replaced.begin(), replaced.end());
    return result;
}

// The parts of a plan that do not depend on the account.
Status PlanFor(const std::u16string& commandLine, const SecurityAttributes* process,
               const SecurityAttributes* thread, bool inheritHandles, uint32_t creationFlags,
               const StartupInfo& startup, LaunchPlan& plan) {
    // An embedded zero would cut the command short of what the caller asked.
    if (commandLine.find_first_not_of(u" \t") == std::u16string::npos ||
        commandLine.find(u'\0') != std::u16string::npos) {
        return Fail(Status::BadFormat);
    }
    if (!HasValidDescriptor(process) || !HasValidDescriptor(thread)) {
        return Fail(Status::InvalidSecurityDescriptor);
    }
    plan.commandLine = ToUtf8(commandLine);
    plan.scheduling = SchedulingFor(creationFlags);
    plan.hidden = IsHidden(startup);
    plan.closeHandles = !inheritHandles;
    return Status::Success;
}

// A hidden task has no display either.
std::vector<std::string> DisplayVariables(const LaunchPlan& plan) {
    if (!plan.hidden) {
        return {};
    }
    return {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"};
}

Status Start(const LaunchPlan& plan, ProcessInfo& info) {
    pid_t pid = 0;
    const Status s = ChildLaunch::Start(plan, pid);
    if (!Succeeded(s)) {
        return s;
    }
    info.processId = static_cast<int32_t>(pid);
    return Status::Success;
}

} // namespace

Status CreateProcess(const std::u16string& commandLine, const SecurityAttributes* process,
                     const SecurityAttributes* thread, bool inheritHandles, uint32_t creationFlags,
                     const StartupInfo& startup, ProcessInfo& info) {
    LaunchPlan plan;
    const Status s =
        PlanFor(commandLine, process, thread, inheritHandles, creationFlags, startup, plan);
    if (!Succeeded(s)) {
        return s;
    }
    plan.environment = EnvironmentWith({}, DisplayVariables(plan));
    return Start(plan, info);
}

Status CreateProcessAsUser(const LogonToken& token, const std::u16string& commandLine,
                           const SecurityAttributes* process, const SecurityAttributes* thread,
                           bool inheritHandles, uint32_t creationFlags, const StartupInfo& startup,
                           ProcessInfo& info) {
    LaunchPlan plan;
    Status s = PlanFor(commandLine, process, thread, inheritHandles, creationFlags, startup, plan);
    if (!Succeeded(s)) {
        return s;
    }
    // The account is looked up again: it may have gone since the logon.
    PasswdEntry account;
    if (!Succeeded(PasswdDatabase::FindUser(token.userName, account)) || account.uid != token.uid) {
        return Fail(Status::NoSuchUser);
    }
    std::vector<uint32_t> gids;
    s = PasswdDatabase::GroupIdsOf(account.name, token.gid, gids);
    if (!Succeeded(s)) {
        return s;
    }
    plan.switchAccount = true;
    plan.uid = token.uid;
    plan.gid = token.gid;
    plan.groups.assign(gids.begin(), gids.end());
    plan.environment =
        EnvironmentWith({"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name},
                        DisplayVariables(plan));
    return Start(plan, info);
}

Status WaitForProcess(const ProcessInfo& info, uint32_t timeoutMs, int& exitStatus) {
    if (info.processId <= 0) {
        return Fail(Status::InvalidHandle);
    }
    return ChildReaper::Instance().Wait(static_cast<pid_t>(info.processId), timeoutMs, exitStatus);
}

} // namespace platform
