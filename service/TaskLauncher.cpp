#include "service/TaskLauncher.h"

#include "platform/common/Text.h"
#include "platform/process/Process.h"
#include "platform/users/Users.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunHistory.h"
#include "service/SharedObjects.h"

#include <atomic>
#include <memory>

uint32_t PriorityClassFor(uint32_t priority) {
    switch (priority) {
    case 0:
        return platform::RealtimePriorityClass;
    case 1:
        return platform::HighPriorityClass;
    case 3:
        return platform::IdlePriorityClass;
    default:
        // 2, and any value the entry dialog would never have stored.
        return platform::NormalPriorityClass;
    }
}

namespace {

// Who a task runs as, for its record.
std::u16string RanAs(const std::u16string& accountName, const CCronEntry& entry) {
    if (entry.Impersonate == 1) {
        return entry.UserName;
    }
    if (entry.RunAsOwner == 1) {
        return accountName;
    }
    // The service's own account does not change while it runs.
    static const std::u16string self = [] {
        std::u16string name;
        platform::GetCurrentUserName(name);
        return name;
    }();
    return self;
}

// The owner's identifier, empty when the account cannot be looked up; with
// `known`, each name is looked up once.
platform::Sid OwnerSid(const std::u16string& accountName, OwnerIds* known) {
    if (known != nullptr) {
        const auto found = known->find(accountName);
        if (found != known->end()) {
            return found->second;
        }
    }
    platform::Sid owner;
    std::u16string domain;
    if (!platform::Succeeded(platform::LookupAccountName(u"", accountName, owner, domain))) {
        owner.clear();
    }
    if (known != nullptr) {
        known->emplace(accountName, owner);
    }
    return owner;
}

// What the run's mail and journal records need of the entry.
RunNotice NoticeFor(const CCronEntry& entry) {
    RunNotice notice;
    notice.mailOn =
        entry.MailOn() != NoMailRule ? entry.MailOn() : RunReports::Instance().DefaultMailOn();
    // As in cron, the last MAILTO of the entry's environment, even an empty one.
    for (const std::u16string& line : entry.Environment()) {
        if (line.rfind(u"MAILTO=", 0) == 0) {
            notice.mailToSet = true;
            notice.mailTo = platform::ToUtf8(line.substr(7));
        }
    }
    return notice;
}

} // namespace

void RunCronTask(std::u16string accountName, const CCronEntry& entry,
                 const platform::SecurityAttributes* processAttributes,
                 const platform::SecurityAttributes* threadAttributes) {
    LaunchCronTask(accountName, entry, processAttributes, threadAttributes, u"");
}

uint64_t LaunchCronTask(const std::u16string& accountName, const CCronEntry& entry,
                        const platform::SecurityAttributes* processAttributes,
                        const platform::SecurityAttributes* threadAttributes,
                        const std::u16string& startedBy) {
    LaunchAttempt attempt =
        AttemptCronTask(accountName, entry, processAttributes, threadAttributes, startedBy);
    return RecordCronTask(attempt, nullptr);
}

LaunchAttempt AttemptCronTask(const std::u16string& accountName, const CCronEntry& entry,
                              const platform::SecurityAttributes* processAttributes,
                              const platform::SecurityAttributes* threadAttributes,
                              const std::u16string& startedBy) {
    RunHistory& history = RunHistory::Instance();
    LaunchAttempt attempt;
    RunRecord& record = attempt.record;
    record.account = accountName;
    record.entry = entry.EntryNumber;
    record.command = entry.CmdString;
    record.ranAs = RanAs(accountName, entry);
    record.startedBy = startedBy;
    attempt.notice = NoticeFor(entry);
    if (entry.Overlap == OverlapSkip && history.IsRunning(accountName, entry.EntryNumber)) {
        attempt.failure = RunEnd::OverlapSkipped;
        return attempt;
    }
    if (entry.Overlap == OverlapReplace) {
        // The running one is asked to end and the new one starts at once:
        // waiting for the end would hold up every later launch of the pass.
        history.StopRunsOf(accountName, entry.EntryNumber);
    }
    auto note = [&attempt](int level, uint32_t id, const char16_t* text) {
        attempt.messages.push_back({level, id, text});
    };

    platform::StartupInfo startup;
    startup.flags = platform::StartfUseShowWindow;
    startup.showWindow = entry.Interact == 1 ? platform::ShowDefault : platform::ShowHide;
    // A shown task opens its windows on the console's desktop; without one
    // it runs all the same.
    platform::InteractiveDesktop desktop;
    if (entry.Interact == 1) {
        if (platform::Succeeded(platform::FindInteractiveDesktop(desktop))) {
            startup.desktop = &desktop;
        } else {
            note(LevelTrace, MsgNoDesktop, u"RunCronTask: No interactive desktop was found!");
        }
    }
    startup.output = history.NewOutput();
    if (!entry.Environment().empty()) {
        startup.environment = &entry.Environment();
    }

    if (threadAttributes == nullptr ||
        !platform::IsValidSecurityDescriptor(threadAttributes->securityDescriptor)) {
        note(LevelError, MsgTaskInvalidDescriptor, u"RunCronTask: Invalid Security Descriptor!");
    } else {
        // Detached in both modes: a task holds no descriptor of the service
        // and none of its environment, whoever it runs as.
        const uint32_t priorityClass = PriorityClassFor(entry.Priority) | platform::DetachedProcess;
        if (entry.Impersonate == 1) {
            // A password the service could not open is still the sealed text:
            // it is never passed on as a password, and the logon fails.
            std::unique_ptr<platform::LogonToken> token;
            if (entry.PasswordSealed != 0 ||
                !platform::Succeeded(platform::LogonUser(entry.UserName, entry.Domain,
                                                         entry.Password, platform::LogonInteractive,
                                                         platform::LogonProviderDefault, token))) {
                note(LevelError, MsgLogonFailed,
                     u"RunCronTask: Unable to log on as specified account!");
                attempt.failure = RunEnd::LogonFailed;
            } else {
                const uint32_t flags =
                    priorityClass | (entry.Interact == 1 ? platform::CreateNewConsole : 0);
                attempt.started = platform::Succeeded(
                    platform::CreateProcessAsUser(*token, entry.CmdString, nullptr, nullptr, false,
                                                  flags, startup, attempt.process));
                if (!attempt.started) {
                    note(LevelError, MsgCreateAsUserFailed,
                         u"RunCronTask: Unable to create process as specified account!");
                }
            }
        } else if (entry.RunAsOwner == 1) {
            // As cron runs a crontab's lines: the owner's own account, no
            // password, if the system still lets the account have tasks.
            std::unique_ptr<platform::LogonToken> token;
            std::string reason;
            if (!platform::Succeeded(
                    platform::LogonUserWithoutPassword(accountName, token, reason))) {
                attempt.messages.push_back({LevelError, MsgLogonFailed,
                                            u"RunCronTask: Unable to start the task as " +
                                                accountName + u": " + platform::FromUtf8(reason)});
                attempt.failure = RunEnd::LogonFailed;
                attempt.reason = "not started as " + platform::ToUtf8(accountName) + ": " + reason;
            } else {
                attempt.started = platform::Succeeded(
                    platform::CreateProcessAsUser(*token, entry.CmdString, nullptr, nullptr, false,
                                                  priorityClass, startup, attempt.process));
                if (!attempt.started) {
                    note(LevelError, MsgCreateAsUserFailed,
                         u"RunCronTask: Unable to create process as specified account!");
                }
            }
        } else {
            // A failure here is reported by nobody, as the service always did.
            attempt.started = platform::Succeeded(
                platform::CreateProcess(entry.CmdString, processAttributes, threadAttributes, true,
                                        priorityClass, startup, attempt.process));
        }
    }
    // The logon token went with its scope; the layer reaps the program.
    if (attempt.started) {
        attempt.output = startup.output;
        attempt.timeLimit = entry.TimeLimit;
        attempt.startedAt = std::chrono::steady_clock::now();
    }
    return attempt;
}

uint64_t RecordCronTask(LaunchAttempt& attempt, OwnerIds* owners) {
    for (const LaunchAttempt::Message& message : attempt.messages) {
        LogEvent(message.level, message.id, message.text);
    }
    // Said once: every later task of the service is started the same way.
    static std::atomic<bool> s_toldNoGroups{false};
    if (attempt.started && !attempt.process.group && !s_toldNoGroups.exchange(true)) {
        const std::u16string why = platform::TaskGroupsUnavailable();
        LogEventWith(LevelWarning, MsgNoTaskGroups,
                     u"Tasks get no control group of their own: " + why, {why});
    }
    if (attempt.started && SharedObjects::Get().EventLogging() != 0) {
        // The record names the entry's owner, not the logon account. An owner
        // that cannot be looked up leaves the record without a user.
        const platform::Sid owner = OwnerSid(attempt.record.account, owners);
        LogEvent(LevelTaskRun, MsgTaskRun, attempt.record.command, &owner);
    }
    RunHistory& history = RunHistory::Instance();
    if (!attempt.started) {
        return history.NotStarted(std::move(attempt.record), attempt.failure, attempt.notice,
                                  attempt.reason);
    }
    return history.Started(std::move(attempt.record), attempt.process, attempt.output,
                           attempt.timeLimit, attempt.startedAt, attempt.notice);
}

bool BuildProcSecDesc(const std::u16string& accountName, platform::SecurityAttributes& attributes,
                      platform::SecurityDescriptor& descriptor, uint8_t* acl,
                      const platform::Sid* knownSid) {
    if (!platform::Succeeded(platform::InitializeSecurityDescriptor(
            descriptor, platform::SecurityDescriptorRevision))) {
        LogEvent(LevelError, MsgDescriptorInitFailed,
                 u"BuildProcSecDesc: Unable to initialize security descriptor!");
        return false;
    }
    auto* list = reinterpret_cast<platform::Acl*>(acl);
    if (!platform::Succeeded(
            platform::InitializeAcl(list, ProcessAclSize, platform::AclRevision))) {
        LogEvent(LevelError, MsgAclInitFailed, u"BuildProcSecDesc: Unable to initialize ACL!");
        return false;
    }
    platform::Sid sid;
    std::u16string domain;
    if (knownSid != nullptr) {
        sid = *knownSid;
    } else if (!platform::Succeeded(platform::LookupAccountName(u"", accountName, sid, domain))) {
        LogEvent(LevelError, MsgAccountLookupFailed,
                 u"BuildProcSecDesc: Account name lookup failed!");
        return false;
    }
    if (!platform::Succeeded(platform::AddAccessAllowedAce(list, platform::AclRevision,
                                                           platform::GenericRead, sid))) {
        LogEvent(LevelError, MsgAceAddFailed, u"BuildProcSecDesc: ACE add failed!");
        return false;
    }
    if (!platform::Succeeded(platform::SetSecurityDescriptorDacl(descriptor, true, list, false))) {
        LogEvent(LevelError, MsgDaclSetFailed, u"BuildProcSecDesc: ACL descriptor modify failed!");
        return false;
    }
    attributes.length = 12;
    attributes.securityDescriptor = &descriptor;
    attributes.inheritHandle = 1;
    if (!platform::IsValidSecurityDescriptor(&descriptor)) {
        LogEvent(LevelError, MsgDescriptorInvalid,
                 u"BuildProcSecDesc: Invalid Security Descriptor!");
        return false;
    }
    return true;
}
