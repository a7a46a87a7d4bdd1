#include "service/TaskLauncher.h"

#include "platform/process/Process.h"
#include "platform/users/Users.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunHistory.h"
#include "service/SharedObjects.h"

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
std::u16string RanAs(const CCronEntry& entry) {
    if (entry.Impersonate == 1) {
        return entry.UserName;
    }
    // The service's own account does not change while it runs.
    static const std::u16string self = [] {
        std::u16string name;
        platform::GetCurrentUserName(name);
        return name;
    }();
    return self;
}

thread_local LaunchPass* t_pass = nullptr;

} // namespace

LaunchPass::LaunchPass() {
    if (t_pass == nullptr) {
        t_pass = this;
        m_outermost = true;
    }
}

LaunchPass::~LaunchPass() {
    if (m_outermost) {
        t_pass = nullptr;
    }
}

platform::Sid LaunchPass::OwnerSid(const std::u16string& accountName) {
    if (t_pass != nullptr) {
        const auto found = t_pass->m_owners.find(accountName);
        if (found != t_pass->m_owners.end()) {
            return found->second;
        }
    }
    platform::Sid owner;
    std::u16string domain;
    if (!platform::Succeeded(platform::LookupAccountName(u"", accountName, owner, domain))) {
        owner.clear();
    }
    if (t_pass != nullptr) {
        t_pass->m_owners.emplace(accountName, owner);
    }
    return owner;
}

void RunCronTask(std::u16string accountName, const CCronEntry& entry,
                 const platform::SecurityAttributes* processAttributes,
                 const platform::SecurityAttributes* threadAttributes) {
    LaunchCronTask(accountName, entry, processAttributes, threadAttributes, u"");
}

uint64_t LaunchCronTask(const std::u16string& accountName, const CCronEntry& entry,
                        const platform::SecurityAttributes* processAttributes,
                        const platform::SecurityAttributes* threadAttributes,
                        const std::u16string& startedBy) {
    RunHistory& history = RunHistory::Instance();
    RunRecord record;
    record.account = accountName;
    record.entry = entry.EntryNumber;
    record.command = entry.CmdString;
    record.ranAs = RanAs(entry);
    record.startedBy = startedBy;
    if (entry.Overlap == OverlapSkip && history.IsRunning(accountName, entry.EntryNumber)) {
        return history.NotStarted(std::move(record), RunEnd::OverlapSkipped);
    }
    if (entry.Overlap == OverlapReplace) {
        // The running one is asked to end and the new one starts at once:
        // waiting for the end would hold up every later launch of the pass.
        history.StopRunsOf(accountName, entry.EntryNumber);
    }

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
            LogEvent(LevelTrace, MsgNoDesktop, u"RunCronTask: No interactive desktop was found!");
        }
    }
    startup.output = history.NewOutput();

    bool started = false;
    RunEnd failure = RunEnd::NotStarted;
    platform::ProcessInfo process;
    if (threadAttributes == nullptr ||
        !platform::IsValidSecurityDescriptor(threadAttributes->securityDescriptor)) {
        LogEvent(LevelError, MsgTaskInvalidDescriptor,
                 u"RunCronTask: Invalid Security Descriptor!");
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
                LogEvent(LevelError, MsgLogonFailed,
                         u"RunCronTask: Unable to log on as specified account!");
                failure = RunEnd::LogonFailed;
            } else {
                const uint32_t flags =
                    priorityClass | (entry.Interact == 1 ? platform::CreateNewConsole : 0);
                started = platform::Succeeded(platform::CreateProcessAsUser(
                    *token, entry.CmdString, nullptr, nullptr, false, flags, startup, process));
                if (!started) {
                    LogEvent(LevelError, MsgCreateAsUserFailed,
                             u"RunCronTask: Unable to create process as specified account!");
                }
            }
        } else {
            // A failure here is reported by nobody, as the service always did.
            started = platform::Succeeded(
                platform::CreateProcess(entry.CmdString, processAttributes, threadAttributes, true,
                                        priorityClass, startup, process));
        }
    }

    if (started && SharedObjects::Get().EventLogging() != 0) {
        // The record names the entry's owner, not the logon account. An owner
        // that cannot be looked up leaves the record without a user.
        const platform::Sid owner = LaunchPass::OwnerSid(accountName);
        LogEvent(LevelTaskRun, MsgTaskRun, entry.CmdString, &owner);
    }
    // The logon token went with its scope; the layer reaps the program.
    if (!started) {
        return history.NotStarted(std::move(record), failure);
    }
    return history.Started(std::move(record), process, startup.output, entry.TimeLimit);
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
