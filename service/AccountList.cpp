#include "service/AccountList.h"

#include "store/schedule/DueMinute.h"

#include "platform/common/Text.h"
#include "platform/console/Console.h"
#include "platform/process/Memory.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/users/Users.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunReports.h"
#include "service/TaskLauncher.h"
#include "store/AccountNames.h"
#include "store/ScheduleAccounts.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace {

// Every account of the computer, read at once. The batches of the
// enumeration each read the whole account database again, which made a
// build grow with the square of the accounts; a single batch would
// silently drop every account after the first. A failing read gives no
// accounts.
std::vector<platform::UserAccount> EnumerateAllUsers() {
    std::vector<platform::UserAccount> all;
    platform::ListLocalUsers(
        platform::FilterNormalAccount | platform::FilterInterdomainTrustAccount, all);
    // The other accounts (www-data, nologin shells) after them, those that
    // have a schedule: the rest could only be empty records.
    std::vector<platform::UserAccount> others;
    platform::ListLocalUsers(platform::FilterSystemAccount, others);
    if (!others.empty()) {
        const std::unordered_set<std::u16string> scheduled = NamesInSchedule(u"");
        for (platform::UserAccount& other : others) {
            if (scheduled.count(other.info.name) != 0) {
                all.push_back(std::move(other));
            }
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

// An entry whose zone this computer does not know never runs; that is
// said once a build, as the store's other problems are.
void ReportUnknownZones(const CTabEntry& record) {
    for (const auto& entry : record.EntryList) {
        if (!entry->TimeZone().empty() && !EntryZone(*entry, platform::LocalTimeAt)) {
            StoreContextScope context(record.AccountName, entry->KeyName);
            ShowWarning(u"Unknown time zone \"" + entry->TimeZone() +
                        u"\": the entry does not run");
        }
    }
}

// The registry's failure as the event log shows it: text and code.
std::u16string StatusText(platform::Status status) {
    std::u16string text = platform::FormatStatusText(platform::Code(status));
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) {
        text.pop_back();
    }
    return text + u" (error " + platform::FromUtf8(std::to_string(platform::Code(status))) + u")";
}

// The record of `name` out of `records`, or null.
std::unique_ptr<CTabEntry> TakeRecord(TabEntryList* records, const std::u16string& name) {
    if (records == nullptr) {
        return nullptr;
    }
    for (auto it = records->begin(); it != records->end(); ++it) {
        if ((*it)->AccountName == name) {
            std::unique_ptr<CTabEntry> record = std::move(*it);
            records->erase(it);
            return record;
        }
    }
    return nullptr;
}

} // namespace

bool GetValidAccounts(AccountListAccess& access, TabEntryList* previous) {
    if (access.List() == nullptr) {
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    const bool built = AddAccountRecords(access, EnumerateAllUsers(), previous);
    RunReports& reports = RunReports::Instance();
    if (built && reports.WantsRebuilds() && access.List() != nullptr) {
        std::vector<RunMetrics::EntryKey> entries;
        uint32_t accounts = 0;
        for (const auto& tab : *access.List()) {
            if (tab->IsAllowed() == 0 || tab->EntryList.empty()) {
                continue;
            }
            ++accounts;
            for (const auto& entry : tab->EntryList) {
                entries.emplace_back(tab->AccountName, entry->EntryNumber);
            }
        }
        reports.Rebuilt(entries, accounts,
                        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count()));
    }
    // The service reads the registry again only at the next build. What the
    // reads held while the records were made is free now, in pieces between
    // the records: only the system can take it back.
    platform::ReleaseRegistryMemory();
    platform::ReturnFreeMemory();
    return built;
}

bool AddAccountRecords(AccountListAccess& access, const std::vector<platform::UserInfo10>& users,
                       TabEntryList* previous) {
    std::vector<platform::UserAccount> accounts;
    accounts.reserve(users.size());
    for (const platform::UserInfo10& user : users) {
        accounts.push_back({user, {}});
    }
    return AddAccountRecords(access, accounts, previous);
}

bool AddAccountRecords(AccountListAccess& access, const std::vector<platform::UserAccount>& users,
                       TabEntryList* previous) {
    TabEntryList* list = access.List();
    if (list == nullptr) {
        return false;
    }
    std::u16string computer;
    GetLocalComputerName(computer);
    // While a key stays open, the build's many small reads share read
    // transactions (and the key paths found in them) instead of each
    // beginning one of its own; each still sees every commit made before it.
    platform::RegistryKey hive;
    platform::RegistryKey openDuringBuild;
    if (platform::Succeeded(platform::RegistryKey::Connect(computer, hive))) {
        hive.Open(ServiceKey, openDuringBuild);
    }

    ScheduleProblems problems;
    std::vector<std::u16string> names;
    for (const platform::UserAccount& user : users) {
        names.push_back(user.info.name);
    }
    const std::vector<std::u16string> twins = CaseTwins(names);
    std::set<std::u16string> warned;
    // Every account's entries at once; where that read is not to be had,
    // each account reads its own.
    AllAccountEntries entries;
    AllAccountEntries* const read = entries.Read(computer) ? &entries : nullptr;

    uint32_t accountNumber = 0;
    for (const platform::UserAccount& user : users) {
        ++accountNumber;
        const std::u16string& twin = twins[accountNumber - 1];
        if (!twin.empty()) {
            // Both are left out: whichever ran would run the other's
            // schedule under its own account. One warning per pair.
            if (warned.insert(std::min(user.info.name, twin)).second) {
                LogEventWith(LevelWarning, MsgAccountNamesCollide,
                             CaseTwinWarning(user.info.name, twin), {user.info.name, twin});
            }
            continue;
        }
        auto record = std::make_unique<CTabEntry>();
        record->InitAccount(user.info.name, user.info.fullName, accountNumber, computer, read);
        if (!platform::Succeeded(record->ReadFailure)) {
            LogEventWith(LevelError, MsgScheduleUnreadable,
                         u"The schedule of account " + record->AccountName + u" cannot be read: " +
                             StatusText(record->ReadFailure) +
                             u"; the entries read before are kept",
                         {record->AccountName, StatusText(record->ReadFailure)});
            if (std::unique_ptr<CTabEntry> kept = TakeRecord(previous, record->AccountName)) {
                kept->AccountNumber = accountNumber;
                list->push_back(std::move(kept));
                continue;
            }
        }
        if (!BuildProcSecDesc(record->AccountName, record->ProcessSecurity,
                              record->SecurityDescriptor, record->ProcessAcl,
                              user.sid.empty() ? nullptr : &user.sid)) {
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
        ReportUnknownZones(*record);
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
    // The next build may be much smaller, or far away.
    platform::ReturnFreeMemory();
    if (!list->empty()) {
        if (IsDebugMode()) {
            platform::ConsolePrint(u"!!!!!NON EMPTY LIST!!!!!\n");
        }
        return false;
    }
    return true;
}
