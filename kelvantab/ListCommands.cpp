#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/Listing.h"
#include "platform/common/Text.h"

#include <cstdio>
#include <functional>

namespace {

// The accounts a listing covers: the one named, or every account that has
// entries. False after a refusal, which is reported.
bool SelectAccounts(const Invocation& invocation, const TargetComputer& target,
                    std::vector<const CTabEntry*>& accounts) {
    // A named account is listed even when it has no entries; without a name, empty accounts are
    // left out.
    if (!invocation.words.empty()) {
        const CTabEntry* account = RequireAccount(target, invocation.words[0]);
        if (account == nullptr)
            return false;
        accounts.push_back(account);
        return true;
    }
    for (const auto& account : target.Accounts()) {
        if (!account->EntryList.empty())
            accounts.push_back(account.get());
    }
    return true;
}

// The target computer and the accounts of a listing ([ACCOUNT]): ExitDone,
// else the status to end with.
int OpenSelected(const Invocation& invocation, std::unique_ptr<TargetComputer>& target,
                 std::vector<const CTabEntry*>& accounts) {
    // Checked before the target is opened, so bad usage ends with status 2 without contacting any
    // computer.
    if (!WordCountIs(invocation, 0, 1))
        return ExitBadInput;
    target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    return SelectAccounts(invocation, *target, accounts) ? ExitDone : ExitFailed;
}

int ForEachSelected(const Invocation& invocation,
                    const std::function<std::string(const CTabEntry&, bool,
                                                    std::vector<std::u16string>&)>& format) {
    std::unique_ptr<TargetComputer> target;
    std::vector<const CTabEntry*> accounts;
    if (const int status = OpenSelected(invocation, target, accounts); status != ExitDone)
        return status;
    // Every account's lines in one file carry their account as the user
    // field, as /etc/crontab and /etc/cron.d do.
    const bool systemForm = invocation.words.empty();
    std::string text;
    // One file: the environment lines of an account stay in force for the
    // next one's lines.
    std::vector<std::u16string> environment;
    for (const CTabEntry* account : accounts)
        text += format(*account, systemForm, environment);
    std::fputs(text.c_str(), stdout);
    return ExitDone;
}

} // namespace

int ListCommand(const Invocation& invocation) {
    if (!invocation.json)
        return ForEachSelected(invocation, [](const CTabEntry& account, bool systemForm,
                                              std::vector<std::u16string>& environment) {
            return AccountListing(account, systemForm, environment);
        });
    std::unique_ptr<TargetComputer> target;
    std::vector<const CTabEntry*> accounts;
    if (const int status = OpenSelected(invocation, target, accounts); status != ExitDone)
        return status;
    std::string json = "{\"computer\":" + platform::JsonString(target->Name()) + ",\"accounts\":[";
    for (size_t i = 0; i < accounts.size(); ++i)
        json += (i ? "," : "") + AccountJson(*accounts[i]);
    std::printf("%s]}\n", json.c_str());
    return ExitDone;
}

// Differs from the list text only in its formatter, so account selection and the user field follow
// the same rules.
int ExportCommand(const Invocation& invocation) {
    return ForEachSelected(invocation, AccountExport);
}

int AccountsCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 0, 0))
        return ExitBadInput;
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    std::vector<const CTabEntry*> shown;
    for (const auto& a : target->Accounts()) {
        if (invocation.all || target->IsShown(*a))
            shown.push_back(a.get());
    }
    if (invocation.json) {
        std::string json = "[";
        bool first = true;
        for (const CTabEntry* a : shown) {
            json += (first ? "" : ",") + std::string("{\"account\":") +
                    platform::JsonString(a->AccountName) +
                    ",\"fullName\":" + platform::JsonString(a->FullName) +
                    ",\"allowed\":" + (a->Allowed ? "true" : "false") +
                    ",\"entries\":" + std::to_string(a->EntryList.size()) + "}";
            first = false;
        }
        std::printf("%s]\n", json.c_str());
        return ExitDone;
    }
    size_t width = 7;
    for (const CTabEntry* a : shown)
        width = std::max(width, platform::ToUtf8(a->AccountName).size());
    std::printf("%-*s  ALLOWED  ENTRIES  FULL NAME\n", static_cast<int>(width), "ACCOUNT");
    for (const CTabEntry* a : shown) {
        std::printf("%-*s  %-7s  %7zu  %s\n", static_cast<int>(width),
                    platform::ToUtf8(a->AccountName).c_str(), a->Allowed ? "yes" : "no",
                    a->EntryList.size(), platform::ToUtf8(a->FullName).c_str());
    }
    return ExitDone;
}
