/*
 * Makes the schedules of the accounts named in one file match that file. ApplyCommand reads the
 * text as list JSON or as a system crontab, groups its lines by account, lets PlanImport work out
 * an AccountChange for each account, and hands all changes together to FinishChanges. Accounts are
 * looked up and plans made for the whole file before the first write, so an error found by then
 * leaves the target as it was. AfterChange and Counted only serve the output: one builds the
 * account that a diff is taken against, the other words the summary.
 */
#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/CrontabParser.h"
#include "kelvantab/Listing.h"
#include "kelvantab/ScheduleDiff.h"
#include "platform/common/Text.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// The account as it will be once `change` is written, for its listing.
std::unique_ptr<CTabEntry> AfterChange(const CTabEntry& account, const AccountChange& change) {
    // Builds a separate account from copies, so `account` and `change` stay untouched. With
    // entries 1, 2 and 3, a delete of 2 and writes for 3 and 4, the result holds the old 1 and the
    // new 3 and 4.
    auto after = std::make_unique<CTabEntry>();
    after->AccountName = account.AccountName;
    after->FullName = account.FullName;
    after->AccountNumber = account.AccountNumber;
    after->Allowed = account.Allowed;
    std::vector<const CCronEntry*> entries;
    for (const auto& e : account.EntryList) {
        // An entry that is written again counts as gone too; otherwise its number would be listed
        // twice, once old and once new.
        const bool gone =
            std::find(change.deletes.begin(), change.deletes.end(), e->EntryNumber) !=
                change.deletes.end() ||
            std::any_of(change.writes.begin(), change.writes.end(),
                        [&](const CCronEntry& w) { return w.EntryNumber == e->EntryNumber; });
        if (!gone)
            entries.push_back(e.get());
    }
    for (const CCronEntry& w : change.writes)
        entries.push_back(&w);
    std::sort(entries.begin(), entries.end(), [](const CCronEntry* a, const CCronEntry* b) {
        return a->EntryNumber < b->EntryNumber;
    });
    for (const CCronEntry* e : entries)
        after->EntryList.push_back(std::make_unique<CCronEntry>(*e));
    return after;
}

// "alice: 2 written, 1 removed"
std::string Counted(const AccountChange& change) {
    return platform::ToUtf8(change.account) + ": " + std::to_string(change.writes.size()) +
           " written, " + std::to_string(change.deletes.size()) + " removed";
}

} // namespace

int ApplyCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 1, 1))
        return ExitBadInput;
    const std::string& path = invocation.words[0];
    std::string text;
    if (!ReadInput(path, text))
        return Report(ExitBadInput, "apply: cannot read " + path);
    // The file is the one `list` writes for every account: each line has
    // its account as the user field.
    CrontabParser parser({true, false});
    std::vector<CrontabLine> jsonLines;
    // The first character that is not blank decides: '{' or '[' means JSON. Blank input goes to
    // the crontab parser, gives no lines and ends as "unchanged".
    const size_t first = text.find_first_not_of(" \t\r\n");
    const bool json = first != std::string::npos && (text[first] == '{' || text[first] == '[');
    if (json) {
        std::string why;
        if (!LinesFromListJson(text, jsonLines, why))
            return Report(ExitBadInput, "apply: " + path + ": " + why + "; nothing was changed");
    } else if (!parser.Parse(text)) {
        return Report(ExitBadInput,
                      "apply: " + parser.Error().Describe() + "; nothing was changed");
    }
    const std::vector<CrontabLine>& lines = json ? jsonLines : parser.Lines();
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;

    // The map holds pointers into `lines`, which must stay as it is until the plans are made. It
    // sorts by name, so `order` keeps the order in which the file first names the accounts.
    std::map<std::u16string, std::vector<const CrontabLine*>> byAccount;
    std::vector<std::u16string> order;
    for (const CrontabLine& line : lines) {
        if (target->FindAccount(line.user) == nullptr)
            return Report(ExitFailed, "apply: line " + std::to_string(line.lineNumber) +
                                          ": no account '" + platform::ToUtf8(line.user) +
                                          "' on " + platform::ToUtf8(target->Name()) +
                                          "; nothing was changed");
        if (byAccount.find(line.user) == byAccount.end())
            order.push_back(line.user);
        byAccount[line.user].push_back(&line);
    }
    // These options reach only the accounts in `order`; an account the file does not name keeps
    // its entries, with or without pruning.
    ImportOptions options;
    options.replace = true;
    options.keepNamed = !invocation.prune;
    options.domain = target->Name();
    options.asOwner = invocation.asOwner;
    std::vector<AccountChange> changes;
    std::string before;
    std::string after;
    std::vector<std::u16string> environmentBefore;
    std::vector<std::u16string> environmentAfter;
    for (const std::u16string& name : order) {
        // The loop above found each of these names on the same target, so the pointer is not
        // tested again.
        const CTabEntry& account = *target->FindAccount(name);
        AccountChange change;
        CrontabProblem error;
        if (!PlanImport(account, byAccount[name], options, change, error))
            return Report(ExitBadInput, "apply: " + error.Describe() + "; nothing was changed");
        if (invocation.diff) {
            // Both sides grow over all accounts and become one diff. Each side has its own
            // environment vector, handed on from one account's listing to the next.
            before += AccountListing(account, true, environmentBefore);
            after += AccountListing(*AfterChange(account, change), true, environmentAfter);
        }
        // Accounts whose plan is empty are left out, so an empty `changes` below means there is
        // nothing to write.
        if (!change.writes.empty() || !change.deletes.empty())
            changes.push_back(std::move(change));
    }
    if (invocation.diff) {
        const std::string where = platform::ToUtf8(target->Name());
        std::fputs(UnifiedDiff(before, after, where + " (now)", where + " (applied)").c_str(),
                   stdout);
    }
    // Tested before the check mode, so a dry run without differences reports "unchanged" as well.
    if (changes.empty()) {
        NoteOutcome("unchanged");
        if (!invocation.diff)
            std::printf("unchanged\n");
        return ExitDone;
    }
    if (invocation.check) {
        // Nothing is written: the outcome says what would be.
        NoteOutcome("changed");
        if (!invocation.diff) {
            std::string summary = "would change";
            // 12 is the length of "would change": the first account follows a blank, later ones ";
            // ", as in "would change alice: 2 written, 1 removed; bob: 1 written, 0 removed".
            for (const AccountChange& change : changes)
                summary += (summary.size() > 12 ? "; " : " ") + Counted(change);
            std::printf("%s\n", summary.c_str());
        }
        return ExitDone;
    }
    const int status = FinishChanges(invocation, *target, changes);
    if (status == ExitDone && !invocation.diff) {
        std::string summary = "changed";
        // The same joining as above, with 7 for the length of "changed".
        for (const AccountChange& change : changes)
            summary += (summary.size() > 7 ? "; " : " ") + Counted(change);
        std::printf("%s\n", summary.c_str());
    }
    return status;
}
