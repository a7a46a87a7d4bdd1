/*
 * Answers a local user's requests about the caller's own schedule and runs. AnswerUser loads the
 * caller's record from the registry through LoadOwn, which also applies the access policy, and
 * then picks the handler by the kind of request. Replace and Change check the request against that
 * record, write through Commit, wake the schedule's rebuild with NotifySelf, log the change, and
 * answer with a list read back from the registry. Questions about runs go on to RunHistory or
 * ControlPipe, narrowed to the caller either before the query or by filtering its reply. Nothing
 * is cached here between requests.
 */
#include "service/SelfService.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "platform/sync/Clock.h"
#include "platform/users/Users.h"
#include "service/ControlPipe.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunHistory.h"
#include "service/SharedObjects.h"
#include "store/AccountNames.h"
#include "store/EntryCommand.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/TabEntry.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

// None refuses even accounts whose Allowed flag is set, Allowed asks for that flag, and All passes
// over it. LoadOwn is where the three are told apart.
enum class Policy { None, Allowed, All };

// A larger number is a lower priority, so RunNow refuses with a plain less-than, and Change lifts
// an entry with std::max.
constexpr uint32_t kPriorityNormal = 2;
constexpr uint32_t kPriorityIdle = 3;
constexpr uint32_t kLargestEntryNumber = 65535;

Policy SelfServicePolicy() {
    const std::string text = platform::Root::Setting("self_service", "allowed");
    if (text == "allowed") {
        return Policy::Allowed;
    }
    if (text == "all") {
        return Policy::All;
    }
    // "none", and a value nobody meant: the administrators' door alone.
    return Policy::None;
}

// Anything but one to nine digits falls back to the default. Nine digits are at most 999999999,
// which fits uint32_t, so neither std::stoul nor the cast can overflow. A well-formed value is
// still capped at MaxSelfEntries, and "0" is taken as it stands: then only an empty schedule
// passes Replace.
uint32_t MaxEntries() {
    const std::string text = platform::Root::Setting("self_service.max_entries", "");
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return DefaultSelfServiceMaxEntries;
    }
    return std::min<uint32_t>(static_cast<uint32_t>(std::stoul(text)), MaxSelfEntries);
}

std::u16string Computer() {
    std::u16string computer;
    GetLocalComputerName(computer);
    return computer;
}

std::u16string Number(size_t value) {
    return platform::FromUtf8(std::to_string(value));
}

ControlReply NotAllowed(const std::u16string& client) {
    return ControlError(ControlResult::Refused,
                        u"You are not allowed to have a schedule on " + Computer() +
                            u"; an administrator can allow you with `kelvantab allow " + client +
                            u"`.");
}

// Another account whose name differs from the caller's only in letter case
// shares its registry keys: neither may change them.
bool HasCaseTwin(const std::u16string& client) {
    std::vector<std::u16string> names;
    for (const uint32_t filter : {platform::FilterNormalAccount, platform::FilterSystemAccount}) {
        // Each filter is a listing of its own and starts from zero; within one, resume carries the
        // place from batch to batch.
        uint32_t resume = 0;
        for (;;) {
            std::vector<platform::UserInfo10> batch;
            uint32_t total = 0;
            const platform::Status status =
                platform::EnumerateUsers(u"", 10, filter, 4096, batch, total, resume);
            if (status != platform::Status::Success && status != platform::Status::MoreData) {
                break;
            }
            for (const platform::UserInfo10& user : batch) {
                if (platform::EqualsNoCase(user.name, client)) {
                    names.push_back(user.name);
                }
            }
            // MoreData asks for another round. An empty batch ends the loop as well, since a
            // listing that makes no progress would otherwise spin here.
            if (status == platform::Status::Success || batch.empty()) {
                break;
            }
        }
    }
    return names.size() > 1;
}

// The caller's record as the registry holds it now, or an error reply.
bool LoadOwn(const std::u16string& client, CTabEntry& own, ControlReply& error) {
    const Policy policy = SelfServicePolicy();
    if (policy == Policy::None) {
        error = NotAllowed(client);
        return false;
    }
    own.InitAccount(client, u"", 0, Computer());
    if (!platform::Succeeded(own.ReadFailure)) {
        error = ControlError(ControlResult::Failed, u"Your schedule cannot be read now.");
        return false;
    }
    if (policy == Policy::Allowed && own.Allowed == 0) {
        error = NotAllowed(client);
        return false;
    }
    if (HasCaseTwin(client)) {
        error = ControlError(ControlResult::Refused,
                             u"Another account's name differs from yours only in letter case; "
                             u"an administrator must keep your schedule.");
        return false;
    }
    return true;
}

// Brings the stored values into the form a client sends back: enabled becomes 0 or 1 and a
// priority above 3 becomes 3. SameAsStored later compares such a copy with the stored entry.
SelfEntry ToSelf(const CCronEntry& e) {
    SelfEntry s;
    s.number = e.EntryNumber;
    s.enabled = e.Enabled != 0 ? 1 : 0;
    s.priority = std::min<uint32_t>(e.Priority, 3);
    s.schedule.assign(e.Schedule(), e.Schedule() + CCronEntry::ScheduleSize);
    s.command = e.CmdString;
    s.description = e.Description();
    s.environment = e.Environment();
    return s;
}

ControlReply ListOf(const std::u16string& client, const CTabEntry& own) {
    ControlReply reply;
    reply.account = client;
    for (const auto& entry : own.EntryList) {
        reply.entries.push_back(ToSelf(*entry));
    }
    // The order of EntryList is not relied on; clients get the entries by ascending number.
    std::sort(reply.entries.begin(), reply.entries.end(),
              [](const SelfEntry& a, const SelfEntry& b) { return a.number < b.number; });
    // The reply is encoded once just to measure it. Replace and Change call this after their
    // commit, so this error can also follow a change that was made and stays made.
    if (EncodeControlReply(ControlKind::SelfList, reply).size() > MaxControlReplySize) {
        return ControlError(ControlResult::Failed,
                            u"Your schedule is too large to send; an administrator can change it.");
    }
    return reply;
}

// True when the request brings an entry back just as ToSelf sent it. Only the fields a user can
// see are compared, so a time limit or logon set by an administrator never makes a difference
// here. The schedule must hold at least ScheduleSize bytes, as memcmp reads that many.
bool SameAsStored(const SelfEntry& s, const CCronEntry& e) {
    return s.enabled == (e.Enabled != 0 ? 1u : 0u) && s.priority == e.Priority &&
           std::memcmp(s.schedule.data(), e.Schedule(), CCronEntry::ScheduleSize) == 0 &&
           s.command == e.CmdString && s.description == e.Description() &&
           s.environment == e.Environment();
}

// Why a user may not have `s`, or empty. `position` is its place in the
// request, counted from 1.
std::u16string EntryFault(const SelfEntry& s, size_t position) {
    const std::u16string head = u"Entry " + Number(position) + u": ";
    if (s.priority != kPriorityNormal && s.priority != kPriorityIdle) {
        return head + u"your entries run at normal or idle priority only.";
    }
    if (s.command.empty()) {
        return head + u"the command is empty.";
    }
    size_t at = 0;
    const std::string commandFault = CommandFault(s.command, at);
    if (!commandFault.empty()) {
        return head + platform::FromUtf8(commandFault);
    }
    // The registry keeps these as texts up to their first NUL.
    std::vector<std::u16string> texts = s.environment;
    texts.push_back(s.description);
    for (const std::u16string& text : texts) {
        if (!CommandFault(text, at).empty()) {
            return head + u"its description or environment holds text that cannot be stored.";
        }
    }
    for (const std::u16string& variable : s.environment) {
        // The search comes first for a reason: an empty line has no '=' and is refused before
        // front() could be called on it. "A=" passes as an empty value, while "=x" is refused for
        // its missing name.
        if (variable.find(u'=') == std::u16string::npos || variable.front() == u'=') {
            return head + u"an environment line is not NAME=value.";
        }
    }
    return {};
}

// The entry as it is stored for a user: the user's fields over what the
// stored entry had (an administrator's time limit, overlap rule and mail
// rule stay), and always as the owner, without a logon or the desktop.
void ApplyUserFields(const SelfEntry& s, CCronEntry& e) {
    // Expects fields that passed EntryFault, or ones Change built from the stored entry.
    // EntryNumber is left alone, so the caller sets it for a new entry.
    e.Enabled = s.enabled;
    e.Priority = s.priority;
    std::memcpy(e.Schedule(), s.schedule.data(), CCronEntry::ScheduleSize);
    e.CmdString = s.command;
    e.SetDescription(s.description);
    e.SetEnvironment(s.environment);
    e.RunAsOwner = 1;
    e.Impersonate = 0;
    e.Interact = 0;
    e.UserName.clear();
    e.Domain.clear();
    e.Password.clear();
    e.PasswordSealed = 0;
}

int Write(const platform::RegistryKey& hive, const std::u16string& account, const CCronEntry& e,
          const std::u16string& computer) {
    return WriteEntry(hive, account, e.EntryNumber, e.CmdString, e.DOM, e.DOW, e.Hour, e.Minute,
                      e.Month, e.Enabled, computer, e.Impersonate, e.UserName, e.Domain, e.Password,
                      e.PasswordSealed, e.Priority, e.Interact, &e);
}

// The service's own notification: the next minute runs the new schedule.
void NotifySelf() {
    // Counted before the event is set: at the start RunService resets the event by the count taken
    // at the build, and a notification has to show in that count to survive. Before the events
    // exist there is only the count.
    SharedObjects::Get().CountNotification();
    if (std::shared_ptr<platform::Event> regChange = SharedObjects::Get().RegChange()) {
        regChange->Set();
    }
}

void LogChange(const std::u16string& client, const char16_t* kind, size_t entries) {
    const std::u16string count = Number(entries);
    LogEventWith(LevelInformation, MsgUserChangedSchedule,
                 client + u" changed the schedule of account " + client + u": " + kind + u", " +
                     count + u" entries",
                 {client, client, kind, count});
}

// Writes and deletes in one transaction; false with `error` when nothing
// was changed.
bool Commit(const std::u16string& account, const std::vector<const CCronEntry*>& writes,
            const std::vector<std::u16string>& deletes, bool removesAll, ControlReply& error) {
    const std::u16string computer = Computer();
    platform::RegistryKey hive;
    platform::RegistryTransaction scope;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive)) ||
        !platform::Succeeded(platform::RegistryTransaction::Begin(hive, scope))) {
        error = ControlError(ControlResult::Failed, u"Your schedule cannot be changed now.");
        return false;
    }
    bool ok = true;
    // After the first failure `ok` keeps the remaining steps from running, and the scope is left
    // without its Commit.
    for (const CCronEntry* e : writes) {
        ok = ok && Write(hive, account, *e, computer) == 0;
    }
    for (const std::u16string& key : deletes) {
        ok = ok && DeleteEntryKey(hive, account, key) == 0;
    }
    if (ok && removesAll) {
        ok = DeleteAccountEntries(hive, account) == 0;
    }
    if (!ok || !platform::Succeeded(scope.Commit())) {
        error = ControlError(ControlResult::Failed,
                             u"Your schedule could not be changed; nothing was changed.");
        return false;
    }
    return true;
}

// Makes the stored schedule equal to the request. An entry with a number stands for a stored one,
// number 0 asks for a new one, and stored entries the request leaves out are deleted. The whole
// request is checked before the transaction begins, so one bad entry refuses all of it.
ControlReply Replace(const ControlRequest& request, const std::u16string& client, CTabEntry& own) {
    const uint32_t most = MaxEntries();
    if (request.entries.size() > most) {
        return ControlError(ControlResult::Refused, u"A schedule may hold at most " + Number(most) +
                                                        u" entries; this one has " +
                                                        Number(request.entries.size()) + u".");
    }
    // The numbers in use after the change. A failed insert means the request names the same entry
    // twice, which is refused like an unknown number.
    std::set<uint32_t> kept;
    for (size_t i = 0; i < request.entries.size(); ++i) {
        const SelfEntry& s = request.entries[i];
        const CCronEntry* stored = s.number != 0 ? own.FindEntry(s.number) : nullptr;
        if (s.number != 0 && (stored == nullptr || !kept.insert(s.number).second)) {
            return ControlError(ControlResult::BadRequest,
                                u"Entry " + Number(i + 1) + u" names no entry of yours.");
        }
        // An entry an administrator made stays as it is when it comes back
        // unchanged; whatever the user writes must be a user's entry.
        const std::u16string fault =
            stored != nullptr && SameAsStored(s, *stored) ? u"" : EntryFault(s, i + 1);
        if (!fault.empty()) {
            return ControlError(ControlResult::Refused, fault);
        }
    }
    // New entries are numbered after the highest one kept. With 1, 2 and 5 stored and a request of
    // 2, 0, 0, `kept` is {2} and `next` is 3; the new entries get 3 and 4, and 1 and 5 are
    // deleted.
    uint32_t next = kept.empty() ? 1 : *kept.rbegin() + 1;
    std::vector<CCronEntry> made;
    made.reserve(request.entries.size());
    for (const SelfEntry& s : request.entries) {
        const CCronEntry* stored = s.number != 0 ? own.FindEntry(s.number) : nullptr;
        if (stored != nullptr && SameAsStored(s, *stored)) {
            continue;
        }
        // Starting from a copy of the stored entry carries over the settings a user cannot send.
        CCronEntry e = stored != nullptr ? *stored : CCronEntry();
        if (stored == nullptr) {
            while (kept.count(next) != 0) {
                ++next;
            }
            if (next > kLargestEntryNumber) {
                return ControlError(ControlResult::Refused, u"No entry number is free.");
            }
            e.EntryNumber = next;
            // A new entry may take the number of one the request dropped. Being in `kept`, that
            // number is then left out of the deletes, which run after the writes and would remove
            // the new entry.
            kept.insert(next);
        }
        ApplyUserFields(s, e);
        made.push_back(std::move(e));
    }
    // These point into `made`, which must not grow or move until Commit returns.
    std::vector<const CCronEntry*> writes;
    for (const CCronEntry& e : made) {
        writes.push_back(&e);
    }
    std::vector<std::u16string> deletes;
    for (const auto& entry : own.EntryList) {
        if (kept.count(entry->EntryNumber) == 0) {
            deletes.push_back(entry->KeyName);
        }
    }
    ControlReply error;
    if (!Commit(client, writes, deletes, request.entries.empty() && !own.EntryList.empty(),
                error)) {
        return error;
    }
    NotifySelf();
    LogChange(client, request.entries.empty() ? u"removed all" : u"replaced",
              request.entries.size());
    // Read again so that the reply shows what is stored now, with the numbers given to new
    // entries.
    CTabEntry after;
    after.InitAccount(client, u"", 0, Computer());
    return ListOf(client, after);
}

// Removes, enables or disables one entry. Disabling alters nothing but the Enabled field, so a
// logon set by an administrator stays with the entry until a user turns it on again.
ControlReply Change(const ControlRequest& request, const std::u16string& client, CTabEntry& own) {
    CCronEntry* stored = own.FindEntry(request.entry);
    if (stored == nullptr) {
        return ControlError(ControlResult::NotFound, u"You have no such entry.");
    }
    std::vector<const CCronEntry*> writes;
    std::vector<std::u16string> deletes;
    const char16_t* kind = u"removed an entry";
    CCronEntry changed = *stored;
    if (request.change == SelfChangeKind::Remove) {
        deletes.push_back(stored->KeyName);
    } else {
        const bool enable = request.change == SelfChangeKind::Enable;
        kind = enable ? u"enabled an entry" : u"disabled an entry";
        if (enable && stored->Enabled == 0) {
            // Whatever an administrator had it run as, once a user turns
            // it on it runs as its owner.
            SelfEntry s = ToSelf(*stored);
            s.enabled = 1;
            // Entries above normal priority are brought down to it: 0 and 1 become 2, while 3
            // stays 3.
            s.priority = std::max<uint32_t>(s.priority, kPriorityNormal);
            ApplyUserFields(s, changed);
        }
        changed.Enabled = enable ? 1 : 0;
        writes.push_back(&changed);
    }
    ControlReply error;
    // The comparison holds only when the one entry left is removed (1 == 1). Enabling and
    // disabling delete nothing, and the list has at least the entry found above.
    if (!Commit(client, writes, deletes, deletes.size() == own.EntryList.size(), error)) {
        return error;
    }
    NotifySelf();
    CTabEntry after;
    after.InitAccount(client, u"", 0, Computer());
    LogChange(client, kind, after.EntryList.size());
    return ListOf(client, after);
}

// Whether `run` is one of the caller's: among its recorded runs or those
// going now.
bool OwnsRun(uint64_t run, const std::u16string& client) {
    ControlRequest history;
    history.kind = ControlKind::History;
    history.scope = HistoryScope::Account;
    history.account = client;
    history.count = MaxHistoryRuns;
    ControlRequest running;
    running.kind = ControlKind::Running;
    // The runs going now are asked for first, so one that ends between the two queries can still
    // turn up in the history. The running query is not limited to an account, hence the check of
    // each record's account.
    for (const ControlRequest& query : {running, history}) {
        const ControlReply reply = RunHistory::Instance().Query(query);
        for (const RunRecord& record : reply.runs) {
            if (record.run == run && record.account == client) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

ControlReply AnswerUser(const ControlRequest& request, const std::u16string& client) {
    if (client.empty()) {
        return ControlError(ControlResult::Refused, u"Your account is not known here.");
    }
    // Answered before LoadOwn, so the clock is open to accounts that may not have a schedule.
    if (request.kind == ControlKind::Clock) {
        return ControlPipe::Handle(request, client);
    }
    CTabEntry own;
    ControlReply error;
    if (!LoadOwn(client, own, error)) {
        return error;
    }
    // A name in a request is never taken for whom it is about: only the
    // caller's own, the same answer for any other name whether it exists
    // or not.
    if (!request.account.empty() && request.account != client) {
        return ControlError(ControlResult::Refused, u"You may reach your own schedule only.");
    }
    switch (request.kind) {
    case ControlKind::SelfList:
        return ListOf(client, own);
    case ControlKind::SelfReplace:
        return Replace(request, client, own);
    case ControlKind::SelfChange:
        return Change(request, client, own);
    case ControlKind::RunNow: {
        const CCronEntry* entry = own.FindEntry(request.entry);
        if (entry == nullptr) {
            return ControlError(ControlResult::NotFound, u"You have no such entry.");
        }
        if (entry->Impersonate != 0 || entry->Interact != 0 || entry->RunAsOwner == 0 ||
            entry->Priority < kPriorityNormal) {
            return ControlError(ControlResult::Refused,
                                u"This entry does not run as you; only an administrator can "
                                u"run it now.");
        }
        // The request may have left the account empty; the handler gets it filled in with the
        // caller's name.
        ControlRequest mine = request;
        mine.account = client;
        return ControlPipe::Handle(mine, client);
    }
    case ControlKind::History: {
        ControlRequest mine = request;
        mine.account = client;
        // A question about the whole computer is narrowed to the caller's account instead of being
        // refused.
        if (mine.scope == HistoryScope::Computer) {
            mine.scope = HistoryScope::Account;
        }
        return RunHistory::Instance().Query(mine);
    }
    case ControlKind::Running: {
        ControlReply reply = RunHistory::Instance().Query(request);
        reply.runs.erase(
            std::remove_if(reply.runs.begin(), reply.runs.end(),
                           [&client](const RunRecord& r) { return r.account != client; }),
            reply.runs.end());
        return reply;
    }
    case ControlKind::Output:
        // Checked before the output is fetched. Another account's run and one that does not exist
        // get the same answer, so the reply does not reveal which it was.
        if (!OwnsRun(request.run, client)) {
            return ControlError(ControlResult::NotFound, u"You have no such run.");
        }
        return RunHistory::Instance().Query(request);
    default:
        return ControlError(ControlResult::Refused, u"Only an administrator may ask that.");
    }
}
