// Process creation from a command line, as the service's account or as a
// logged-on account, at the platform's priority classes.
#include "platform/process/Process.h"

#include "platform/common/Text.h"
#include "platform/process/ChildLaunch.h"
#include "platform/process/ChildReaper.h"
#include "platform/process/LaunchScope.h"
#include "platform/process/OutputDrain.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"
#include "platform/security/PasswdDatabase.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

// Several class bits: the lowest class named wins. No known bit: normal.
Scheduling SchedulingFor(uint32_t creationFlags) {
    // The order of these tests is the rule: with both the high and the realtime bit set, the high
    // test returns first.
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

// The show value counts only when its flag is set; ShowHide without StartfUseShowWindow leaves the
// process shown.
bool IsHidden(const StartupInfo& startup) {
    return (startup.flags & StartfUseShowWindow) != 0 && startup.showWindow == ShowHide;
}

// Absent attributes, or attributes without a descriptor, pass; only a descriptor that is present
// gets checked.
bool HasValidDescriptor(const SecurityAttributes* attributes) {
    return attributes == nullptr || attributes->securityDescriptor == nullptr ||
           IsValidSecurityDescriptor(attributes->securityDescriptor);
}

// The environment the caller has, with the given variables replaced and the
// removed ones left out.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replaced,
                                         const std::vector<std::string>& removed) {
    std::vector<std::string> result;
    // Without a '=' find gives npos and substr the whole string, so "HOME=/x" and a bare "HOME"
    // both yield HOME. That lets `listed` search the replaced list, which holds NAME=value, and
    // the removed list, which holds names.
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
    // environ itself can be null, for instance after clearenv().
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
        const std::string entry(*variable);
        const std::string name = nameOf(entry);
        if (!listed(replaced, name) && !listed(removed, name)) {
            result.push_back(entry);
        }
    }
    // Added even when the caller had no such variable. A name in both lists ends up with its
    // replaced value, which is how a desktop's display takes the place of the caller's.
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
    // The plan is written only after every check has passed. `hidden` has to be set here, before
    // the display helpers below read it.
    plan.commandLine = ToUtf8(commandLine);
    plan.scheduling = SchedulingFor(creationFlags);
    plan.hidden = IsHidden(startup);
    plan.closeHandles = !inheritHandles;
    return Status::Success;
}

// A hidden process has no display; a shown one given a desktop has that
// desktop's display instead of the caller's.
std::vector<std::string> DisplayVariablesRemoved(const LaunchPlan& plan,
                                                 const StartupInfo& startup) {
    if (plan.hidden || startup.desktop != nullptr) {
        return DisplayVariableNames();
    }
    return {};
}

// Hidden wins over a desktop: a hidden process that names one still gets no display variables.
std::vector<std::string> DesktopVariablesFor(const LaunchPlan& plan, const StartupInfo& startup) {
    if (plan.hidden || startup.desktop == nullptr) {
        return {};
    }
    return DesktopVariables(*startup.desktop);
}

bool IsDisplayVariable(const std::string& name) {
    const std::vector<std::string>& names = DisplayVariableNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ASCII letters, digits and underscores, with no digit in front: "_X1" passes, "2ND" and an empty
// name do not.
bool IsVariableName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
        return false;
    }
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

void SetVariable(std::vector<std::string>& environment, const std::string& name,
                 const std::string& value) {
    // The '=' is part of the comparison, so setting LANG does not overwrite LANGUAGE.
    const std::string prefix = name + "=";
    for (auto& variable : environment) {
        if (variable.compare(0, prefix.size(), prefix) == 0) {
            variable = prefix + value;
            return;
        }
    }
    environment.push_back(prefix + value);
}

// The task_env lines of platform.conf that may reach a task, as (NAME, value).
TaskSettingList TaskSettings() {
    static const std::string kPrefix = "task_env.";
    TaskSettingList settings;
    for (const auto& [key, value] : RootSettings(Root::Path())) {
        // A key must go on past the prefix, so a bare "task_env." is skipped. The prefix matches
        // in any case, but the name after it keeps its own: "TASK_ENV.Foo" sets Foo.
        if (key.size() <= kPrefix.size() ||
            strncasecmp(key.c_str(), kPrefix.c_str(), kPrefix.size()) != 0) {
            continue;
        }
        std::string name = key.substr(kPrefix.size());
        // Who the task runs as is not a setting, nor the display it reaches.
        if (IsVariableName(name) && name != "LOGNAME" && name != "USER" &&
            !IsDisplayVariable(name)) {
            settings.emplace_back(std::move(name), value);
        }
    }
    return settings;
}

// The caller's NAME=value texts over a detached task's environment, in
// order. Who the task runs as is not theirs to change, nor the display it
// reaches; the shell they name runs the command line.
void ApplyEnvironment(const std::vector<std::u16string>& texts, LaunchPlan& plan) {
    for (const std::u16string& text : texts) {
        const std::string variable = ToUtf8(text);
        const size_t equals = variable.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string name = variable.substr(0, equals);
        if (!IsVariableName(name) || name == "LOGNAME" || name == "USER" ||
            IsDisplayVariable(name)) {
            continue;
        }
        const std::string value = variable.substr(equals + 1);
        SetVariable(plan.environment, name, value);
        if (name == "SHELL" && !value.empty()) {
            plan.shell = value;
        }
    }
}

// The account this process runs as; within a launch scope, read once.
Status FindSelf(PasswdEntry& self) {
    LaunchScope* scope = LaunchScope::Current();
    if (scope != nullptr && scope->self) {
        self = *scope->self;
        return Status::Success;
    }
    // The effective user id decides, since that is the identity the process acts under.
    const Status s = PasswdDatabase::FindUid(geteuid(), self);
    if (Succeeded(s) && scope != nullptr) {
        // Only a successful lookup is kept; after a failure the next start in the scope looks
        // again.
        scope->self = self;
    }
    return s;
}

// The isolation of a detached task, for the account it will run as.
Status Detach(const PasswdEntry& account, const StartupInfo& startup, LaunchPlan& plan,
              std::shared_ptr<TaskGroup>& group) {
    int output = -1;
    const Status s = OutputDrain::Instance().OpenSink(output, startup.output);
    if (!Succeeded(s)) {
        return s;
    }
    plan.outputFd = output;
    plan.nullInput = true;
    plan.ownGroup = true;
    plan.closeHandles = true;
    plan.fileMask = 022;
    plan.workingDirectory = account.home.empty() ? "/" : account.home;
    plan.environment = TaskEnvironment(account);
    if (startup.environment != nullptr) {
        ApplyEnvironment(*startup.environment, plan);
    }
    for (const std::string& variable : DesktopVariablesFor(plan, startup)) {
        plan.environment.push_back(variable);
    }
    group = TaskGroup::Create();
    plan.groupProcsFd = group ? group->ProcsFd() : -1;
    return Status::Success;
}

Status Start(LaunchPlan& plan, ProcessInfo& info, std::shared_ptr<TaskGroup> group = nullptr) {
    pid_t pid = 0;
    int groupError = 0;
    Status s = ChildLaunch::Start(plan, pid, &groupError);
    if (group) {
        TaskGroup::Launched(group);
    }
    // A group the system would not let the task into: it runs with its
    // process group alone, as every later task will.
    if (groupError != 0) {
        TaskGroup::Refused(groupError);
        group.reset();
        plan.groupProcsFd = -1;
        s = ChildLaunch::Start(plan, pid);
    }
    // The child holds its own copy of the output pipe.
    if (plan.outputFd >= 0) {
        close(plan.outputFd);
        plan.outputFd = -1;
    }
    if (!Succeeded(s)) {
        return s;
    }
    info.processId = static_cast<int32_t>(pid);
    info.group = std::move(group);
    return Status::Success;
}

} // namespace

Status CreateProcess(const std::u16string& commandLine, const SecurityAttributes* process,
                     const SecurityAttributes* thread, bool inheritHandles, uint32_t creationFlags,
                     const StartupInfo& startup, ProcessInfo& info) {
    LaunchPlan plan;
    Status s = PlanFor(commandLine, process, thread, inheritHandles, creationFlags, startup, plan);
    if (!Succeeded(s)) {
        return s;
    }
    if ((creationFlags & DetachedProcess) != 0) {
        PasswdEntry self;
        if (!Succeeded(FindSelf(self))) {
            return Fail(Status::NoSuchUser);
        }
        std::shared_ptr<TaskGroup> group;
        s = Detach(self, startup, plan, group);
        if (!Succeeded(s)) {
            return s;
        }
        return Start(plan, info, std::move(group));
    }
    plan.environment =
        EnvironmentWith(DesktopVariablesFor(plan, startup), DisplayVariablesRemoved(plan, startup));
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
    if ((creationFlags & DetachedProcess) != 0) {
        std::shared_ptr<TaskGroup> group;
        s = Detach(account, startup, plan, group);
        if (!Succeeded(s)) {
            return s;
        }
        return Start(plan, info, std::move(group));
    } else {
        std::vector<std::string> replaced = {"HOME=" + account.home, "USER=" + account.name,
                                             "LOGNAME=" + account.name};
        for (const std::string& variable : DesktopVariablesFor(plan, startup)) {
            replaced.push_back(variable);
        }
        plan.environment = EnvironmentWith(replaced, DisplayVariablesRemoved(plan, startup));
    }
    return Start(plan, info);
}

// Builds the environment from scratch, so nothing of the caller's reaches a task but LANG and TZ.
// The settings are applied last and replace the defaults: a task_env.PATH line wins over the PATH
// chosen here, and of two entries for one name the later one stays.
std::vector<std::string> TaskEnvironment(const PasswdEntry& account) {
    std::vector<std::string> environment = {
        "HOME=" + account.home,
        "LOGNAME=" + account.name,
        "USER=" + account.name,
        "SHELL=/bin/sh",
        account.uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                         : "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    // A variable this process does not have is left out, not passed on as empty.
    for (const char* name : {"LANG", "TZ"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
    LaunchScope* scope = LaunchScope::Current();
    // Tests whether the list was read, not whether it holds anything, so a configuration without
    // task_env lines is also read once per scope.
    if (scope != nullptr && !scope->taskSettings) {
        scope->taskSettings = TaskSettings();
    }
    // Outside a scope the settings are read anew on each call. Within one this list stays empty
    // and the loop goes over the scope's own.
    const TaskSettingList fresh = scope == nullptr ? TaskSettings() : TaskSettingList{};
    for (const auto& [name, value] : scope != nullptr ? *scope->taskSettings : fresh) {
        SetVariable(environment, name, value);
    }
    return environment;
}

// Zero and negative ids are refused before they reach the reaper, which keeps its records by real
// child pids. A successful wait uses the record up, so a second wait for the same process gives
// NotFound.
Status WaitForProcess(const ProcessInfo& info, uint32_t timeoutMs, int& exitStatus) {
    if (info.processId <= 0) {
        return Fail(Status::InvalidHandle);
    }
    return ChildReaper::Instance().Wait(static_cast<pid_t>(info.processId), timeoutMs, exitStatus);
}

// The signal is reported apart from the exit code here: a child ended by SIGKILL gives (-1, 9),
// where WaitForProcess() gives 128 + 9 = 137.
Status WatchProcess(const ProcessInfo& info, std::function<void(int exitCode, int signal)> ended) {
    if (info.processId <= 0) {
        return Fail(Status::InvalidHandle);
    }
    return ChildReaper::Instance().Watch(static_cast<pid_t>(info.processId), std::move(ended));
}

Status TerminateProcessGroup(const ProcessInfo& info, bool force) {
    if (info.group) {
        return info.group->Signal(force);
    }
    if (info.processId <= 1) {
        return Fail(Status::InvalidHandle);
    }
    if (kill(-static_cast<pid_t>(info.processId), force ? SIGKILL : SIGTERM) != 0) {
        return Fail(errno == ESRCH ? Status::NotFound : Status::AccessDenied);
    }
    return Status::Success;
}

Status WatchTaskGroup(const ProcessInfo& info, std::function<void()> emptied) {
    if (!info.group) {
        return Fail(Status::NotSupported);
    }
    info.group->OnEmptied(std::move(emptied));
    return Status::Success;
}

std::u16string TaskGroupsUnavailable() {
    return FromUtf8(TaskGroup::Unavailable());
}

} // namespace platform
