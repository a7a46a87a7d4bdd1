/*
 * Lets a caller who is not an administrator use the account commands on their own schedule.
 * ChooseOwnScheduleMode has to run before the other functions that depend on the mode: it sets the
 * flag that CallService reads to pick the pipe, and puts the caller's name where a command expects
 * an account. AskOwnSchedule sends one request on the users' pipe and checks the reply, whose
 * entries EntryFromOwn turns into store entries. SendOwnChanges goes the other way, merging
 * planned changes into the full list and sending it through AskOwnSchedule.
 */
#include "kelvantab/OwnSchedule.h"

#include "kelvantab/CommandSupport.h"
#include "kelvantab/TargetComputer.h"
#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "platform/users/Users.h"
#include "store/ControlClient.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// False until ChooseOwnScheduleMode has run, so a call made earlier would go to the control pipe.
bool g_ownMode = false;

// The commands whose first word is an account, and how many words their
// shortest form without it has.
struct AccountForm {
    const char* command;
    size_t wordsWithout;
};
// The word count must match exactly: `remove 3` has one word and becomes `remove NAME 3`, while
// `remove NAME 3` already has two and is left alone.
const AccountForm AccountForms[] = {
    {"list", 0},   {"export", 0}, {"edit", 0},    {"next", 0}, {"history", 0},    {"add", 2},
    {"remove", 1}, {"enable", 1}, {"disable", 1}, {"run", 1},  {"remove-all", 0},
};

} // namespace

void ChooseOwnScheduleMode(Invocation& invocation) {
    g_ownMode = invocation.computer.empty() && !TargetComputer::CallerIsAdministrator(u"");
    if (!g_ownMode)
        return;
    std::u16string own;
    // Without a name the mode stays on but the words are left as typed, so the account then has to
    // be given.
    if (!platform::Succeeded(platform::GetUserNameOn(u"", own)) || own.empty())
        return;
    const std::string name = platform::ToUtf8(own);
    std::vector<std::string>& words = invocation.words;
    if (invocation.command == "import") {
        // import [FILE|-]: a single word other than the caller's name is the file.
        if (words.empty() || (words.size() == 1 && words[0] != name))
            words.insert(words.begin(), name);
        return;
    }
    for (const AccountForm& form : AccountForms) {
        if (invocation.command == form.command && words.size() == form.wordsWithout)
            words.insert(words.begin(), name);
    }
}

bool InOwnScheduleMode() {
    return g_ownMode;
}

platform::Status CallService(const std::u16string& computer, const ControlRequest& request,
                             ControlReply& reply) {
    return g_ownMode ? CallUsersPipe(computer, request, reply)
                     : CallControlPipe(computer, request, reply);
}

bool AskOwnSchedule(const std::u16string& computer, const ControlRequest& request,
                    ControlReply& reply) {
    const std::string where = platform::ToUtf8(computer);
    switch (CallUsersPipe(computer, request, reply, 30000)) {
    case platform::Status::Success:
        break;
    case platform::Status::NotFound:
        Report(ExitFailed, "the service is not running on " + where);
        return false;
    default:
        Report(ExitFailed, "the service of " + where + " did not answer");
        return false;
    }
    if (reply.result == ControlResult::BadVersion || reply.result == ControlResult::BadRequest) {
        Report(ExitFailed, "the service of " + where +
                               " does not take this request (it may be older than this "
                               "kelvantab): " +
                               platform::ToUtf8(reply.message));
        return false;
    }
    if (reply.result != ControlResult::Success) {
        Report(ExitFailed, platform::ToUtf8(reply.message));
        return false;
    }
    // Checked for every entry before success is reported, so that a caller never builds an entry
    // from a schedule of the wrong length.
    for (const SelfEntry& e : reply.entries) {
        if (e.schedule.size() != CCronEntry::ScheduleSize) {
            Report(ExitFailed, "the service of " + where + " sent a damaged schedule");
            return false;
        }
    }
    return true;
}

std::unique_ptr<CCronEntry> EntryFromOwn(const SelfEntry& e) {
    auto entry = std::make_unique<CCronEntry>();
    entry->EntryNumber = e.number;
    entry->KeyName = platform::FromUtf8(std::to_string(e.number));
    entry->Enabled = e.enabled;
    entry->Priority = e.priority;
    // The smaller of the two sizes bounds the copy, so a short schedule is not read past its end
    // nor a long one copied whole.
    std::memcpy(entry->Schedule(), e.schedule.data(),
                std::min(e.schedule.size(), CCronEntry::ScheduleSize));
    entry->CmdString = e.command;
    entry->SetDescription(e.description);
    entry->SetEnvironment(e.environment);
    entry->RunAsOwner = 1;
    return entry;
}

int SendOwnChanges(const TargetComputer& target, const std::vector<AccountChange>& changes) {
    const CTabEntry& own = *target.Accounts().front();
    // The schedule as it is to be, by number: the present entries, overlaid by the writes, less
    // the deletes. From entries 1, 2 and 3, writing 2 and 5 and deleting 3 leaves 1, the new 2,
    // and 5. The map only points into `target` and `changes`, and nothing is sent until every
    // change has passed the checks, which keeps "nothing was changed" true.
    std::map<uint32_t, const CCronEntry*> after;
    for (const auto& entry : own.EntryList)
        after[entry->EntryNumber] = entry.get();
    for (const AccountChange& change : changes) {
        // An `allow` of -1 leaves the Allow list as it is; 0 and 1 would change it.
        if (change.account != own.AccountName || change.allow != -1)
            return Report(ExitFailed, "only an administrator can do that; nothing was changed");
        for (const CCronEntry& e : change.writes) {
            if (e.Impersonate != 0)
                return Report(ExitFailed, "your entries always run as you, never as another "
                                          "account; nothing was changed");
            if (e.Interact != 0)
                return Report(ExitFailed, "your entries cannot reach the desktop; nothing was "
                                          "changed");
            if (e.Priority < 2)
                return Report(ExitFailed, "your entries run at normal or idle priority only; "
                                          "nothing was changed");
            after[e.EntryNumber] = &e;
        }
        // Deletes follow the writes of the same change, so a number in both ends up gone.
        for (uint32_t number : change.deletes)
            after.erase(number);
    }
    ControlRequest request;
    request.kind = ControlKind::SelfReplace;
    for (const auto& [number, e] : after) {
        SelfEntry s;
        // A number the service does not hold yet is a new entry: it numbers it.
        s.number = own.FindEntry(number) != nullptr ? number : 0;
        s.enabled = e->Enabled != 0 ? 1 : 0;
        s.priority = e->Priority;
        s.schedule.assign(e->Schedule(), e->Schedule() + CCronEntry::ScheduleSize);
        s.command = e->CmdString;
        s.description = e->Description();
        s.environment = e->Environment();
        request.entries.push_back(std::move(s));
    }
    // Measured on the encoded form, as that is what the limit applies to, and before the pipe is
    // called.
    if (EncodeControlRequest(request).size() > MaxSelfRequestSize)
        return Report(ExitFailed, "the schedule is too large for one request; nothing was changed");
    ControlReply reply;
    return AskOwnSchedule(target.Name(), request, reply) ? ExitDone : ExitFailed;
}
