#include "service/AccountList.h"

#include "platform/console/Console.h"
#include "platform/security/Security.h"
#include "platform/users/Users.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/TaskLauncher.h"
#include "store/AccountNames.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Every account of the computer. The enumeration is continued with its
// resume handle until the last batch: a single request would silently drop
// every account after the first batch. A failing request ends the
// enumeration with what it delivered so far.
std::vector<platform::UserInfo10> EnumerateAllUsers() {
    std::vector<platform::UserInfo10> all;
    uint32_t resume = 0;
    for (;;) {
        std::vector<platform::UserInfo10> batch;
        uint32_t total = 0;
        platform::Status status = platform::EnumerateUsers(
            u"", 10, platform::FilterNormalAccount | platform::FilterInterdomainTrustAccount,
            UserBatchBytes, batch, total, resume);
        if (status != platform::Status::Success && status != platform::Status::MoreData) {
            break;
        }
        for (auto& user : batch) {
            all.push_back(std::move(user));
        }
        if (status == platform::Status::Success || batch.empty()) {
            break;
        }
    }
    return all;
}

// True when the account is unknown to this computer now: it was removed
// after the enumeration that listed it.
bool AccountWasRemoved(const std::u16string& name) {
    platform::Sid sid;
    std::u16string domain;
    return platform::LookupAccountName(u"", name, sid, domain) == platform::Status::NoneMapped;
}

// The store's messages during one build: the service has nobody to answer a
// message box, so each distinct problem becomes one event-log warning per
// build, naming the account and the entry key, however many accounts meet it
// (a missing Allow key is met by every one).
class ScheduleProblems {
public:
    ScheduleProblems() {
        m_previous = SetStoreProblemSink([this](const StoreProblem& problem) {
            if (m_seen.insert({problem.account, problem.entryKey, problem.text}).second) {
                m_problems.push_back(problem);
            }
        });
    }
    ~ScheduleProblems() {
        SetStoreProblemSink(std::move(m_previous));
        for (const StoreProblem& problem : m_problems) {
            const std::u16string account =
                problem.account.empty() ? u"(every account)" : problem.account;
            const std::u16string entry = problem.entryKey.empty() ? u"(none)" : problem.entryKey;
            LogEventWith(LevelWarning, MsgScheduleProblem,
                         u"Schedule problem: account " + account + u", entry " + entry + u": " +
                             problem.text,
                         {account, entry, problem.text});
        }
    }
    ScheduleProblems(const ScheduleProblems&) = delete;
    ScheduleProblems& operator=(const ScheduleProblems&) = delete;

private:
    StoreProblemSink m_previous;
    std::set<std::tuple<std::u16string, std::u16string, std::u16string>> m_seen;
    std::vector<StoreProblem> m_problems;
};

} // namespace

bool GetValidAccounts(AccountListAccess& access) {
    if (access.List() == nullptr) {
        return false;
    }
    return AddAccountRecords(access, EnumerateAllUsers());
}

bool AddAccountRecords(AccountListAccess& access, const std::vector<platform::UserInfo10>& users) {
    TabEntryList* list = access.List();
    if (list == nullptr) {
        return false;
    }
    std::u16string computer;
    GetLocalComputerName(computer);

    ScheduleProblems problems;
    std::vector<std::u16string> names;
    for (const platform::UserInfo10& user : users) {
        names.push_back(user.name);
    }
    const std::vector<std::u16string> twins = CaseTwins(names);
    std::set<std::u16string> warned;

    uint32_t accountNumber = 0;
    for (const platform::UserInfo10& user : users) {
        ++accountNumber;
        const std::u16string& twin = twins[accountNumber - 1];
        if (!twin.empty()) {
            // Both are left out: whichever ran would run the other's
            // schedule under its own account. One warning per pair.
            if (warned.insert(std::min(user.name, twin)).second) {
                LogEventWith(LevelWarning, MsgAccountNamesCollide, CaseTwinWarning(user.name, twin),
                             {user.name, twin});
            }
            continue;
        }
        auto record = std::make_unique<CTabEntry>();
        record->InitAccount(user.name, user.fullName, accountNumber, computer);
        if (!BuildProcSecDesc(record->AccountName, record->ProcessSecurity,
                              record->SecurityDescriptor, record->ProcessAcl)) {
            // An account removed since the enumeration can have no tasks.
            // Failing the whole build for it stopped a starting service, or
            // ended the rebuilds for good, and so lost every other account's
            // schedule.
            if (AccountWasRemoved(record->AccountName)) {
                continue;
            }
            LogEvent(LevelError, MsgNoProcessSecurity,
                     u"GetValidAccounts: Unable to build process security desc!");
            access.ReleaseMutex();
            LogEvent(LevelError, MsgAccountsReleasedMutex,
                     u"GetValidAccounts abnormally released mutex");
            return false;
        }
        if (!platform::IsValidSecurityDescriptor(&record->SecurityDescriptor)) {
            LogEvent(LevelError, MsgAccountsInvalidDescriptor,
                     u"GetValidAccounts: Invalid Security Descriptor!");
            access.ReleaseMutex();
            LogEvent(LevelError, MsgAccountsReleasedMutexAgain,
                     u"GetValidAccounts abnormally released mutex");
            return false;
        }
        list->push_back(std::move(record));
    }
    return true;
}

bool DestroyAccountList(AccountListAccess& access) {
    TabEntryList* list = access.List();
    if (list == nullptr) {
        return true;
    }
    for (size_t count = list->size(); count > 0; --count) {
        list->pop_back();
    }
    if (!list->empty()) {
        if (IsDebugMode()) {
            platform::ConsolePrint(u"!!!!!NON EMPTY LIST!!!!!\n");
        }
        return false;
    }
    return true;
}
