#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/CrontabParser.h"
#include "kelvantab/CrontabWriter.h"
#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"
#include "store/EntryCommand.h"
#include "store/EntryValues.h"

#include <cstdio>

namespace {

// Tries the names CrontabWriter gives to priorities 0 to 3, so a name accepted here is one the
// writer prints. The match is exact, case included, and `priority` keeps its value when no name
// fits.
bool ParsePriorityName(const std::string& text, uint32_t& priority) {
    for (uint32_t p = 0; p < 4; ++p) {
        if (text == CrontabWriter::PriorityName(p)) {
            priority = p;
            return true;
        }
    }
    return false;
}

// The target computer and the account the first word names; null when
// either is refused (reported).
CTabEntry* OpenNamedAccount(const Invocation& invocation, std::unique_ptr<TargetComputer>& target) {
    // The target is handed back through the reference because the account is looked up in it: the
    // caller has to keep the target for as long as it uses the account.
    target = OpenTarget(invocation);
    return target ? RequireAccount(*target, invocation.words[0]) : nullptr;
}

} // namespace

int AddCommand(const Invocation& invocation) {
    const bool ensure = invocation.command == "ensure";
    if (!WordCountIs(invocation, 3, 3))
        return ExitBadInput;
    if (ensure && !invocation.name)
        return Report(ExitBadInput, "ensure: --name NAME says which entry");
    CrontabLine line;
    if (invocation.name) {
        line.directive.name = platform::FromUtf8(*invocation.name);
        if (!IsEntryName(line.directive.name))
            return Report(ExitBadInput,
                          invocation.command + ": --name takes 1 to 64 letters, digits and -_.");
    }
    line.lineNumber = 1;
    CrontabProblem problem;
    if (!CrontabParser::ParseTime(invocation.words[1], line.time, problem))
        return Report(ExitBadInput, "add: the schedule, column " + std::to_string(problem.column) +
                                        ": " + problem.text);
    size_t at = 0;
    if (const std::string fault = CommandFault(invocation.words[2], at); !fault.empty()) {
        return Report(ExitBadInput,
                      "add: the command, column " +
                          std::to_string(CrontabParser::Column(invocation.words[2], at)) + ": " +
                          fault);
    }
    line.command = platform::FromUtf8(invocation.words[2]);
    if (line.command.empty())
        return Report(ExitBadInput, "add: the command is empty");
    line.directive.disabled = invocation.disabled;
    line.directive.interact = invocation.interact;
    line.directive.asOwner = invocation.asOwner;
    if (invocation.mailOn && !CrontabParser::ParseMailRule(*invocation.mailOn, line.directive.mailOn))
        return Report(ExitBadInput, "add: --mail-on is output, failure, always or never");
    if (invocation.mailTo) {
        // As a crontab's MAILTO line: the service reads it from the
        // environment; a value with a line break would be two lines.
        if (invocation.mailTo->find_first_of("\r\n") != std::string::npos)
            return Report(ExitBadInput, "add: --mail-to is one line of addresses");
        line.environment.push_back(u"MAILTO=" + platform::FromUtf8(*invocation.mailTo));
    }
    if (invocation.priority && !ParsePriorityName(*invocation.priority, line.directive.priority))
        return Report(ExitBadInput, "add: --priority is realtime, high, normal or idle");
    if (invocation.timeLimit &&
        !CrontabParser::ParseTimeLimit(*invocation.timeLimit, line.directive.timeLimit)) {
        return Report(ExitBadInput, "add: --time-limit is whole minutes, 0 (none) to " +
                                        std::to_string(CrontabParser::LargestTimeLimit));
    }
    if (invocation.overlap &&
        !CrontabParser::ParseOverlap(*invocation.overlap, line.directive.overlap))
        return Report(ExitBadInput, "add: --overlap is start, skip or stop");
    if (invocation.randomDelay &&
        !CrontabParser::ParseRandomDelay(*invocation.randomDelay, line.directive.randomDelay)) {
        return Report(ExitBadInput, "add: --random-delay is whole seconds, 0 (none) to " +
                                        std::to_string(CrontabParser::LargestRandomDelay));
    }
    if (invocation.domain && !invocation.runAs)
        return Report(ExitBadInput, "add: --domain needs --run-as");
    if (invocation.runAs) {
        if (invocation.runAs->empty())
            return Report(ExitBadInput, "add: --run-as needs an account name");
        // The password comes from standard input only, never from an
        // argument or the environment.
        if (!invocation.passwordStdin)
            return Report(ExitBadInput, "add: --run-as needs --password-stdin");
        line.directive.runAs = platform::FromUtf8(*invocation.runAs);
        line.directive.domain = platform::FromUtf8(invocation.domain.value_or(""));
    } else if (invocation.passwordStdin) {
        return Report(ExitBadInput, "add: --password-stdin belongs to --run-as");
    }

    std::unique_ptr<TargetComputer> target;
    CTabEntry* account = OpenNamedAccount(invocation, target);
    if (account == nullptr)
        return ExitFailed;
    ImportOptions options;
    options.domain = target->Name();
    if (invocation.runAs) {
        options.password = ReadPasswordLine();
        if (!options.password || options.password->empty())
            return Report(ExitBadInput, "add: no password on standard input");
    }
    const CCronEntry* named =
        invocation.name ? FindNamedEntry(*account, line.directive.name) : nullptr;
    if (named != nullptr && !ensure)
        return Report(ExitFailed, "add: " + invocation.words[0] + " already has entry " +
                                      std::to_string(named->EntryNumber) + " named " +
                                      *invocation.name + " (ensure changes it)");
    // A run-as entry that keeps its account keeps its stored password.
    if (named != nullptr && invocation.runAs && options.password && named->Impersonate == 1 &&
        named->UserName == line.directive.runAs && !named->Password.empty())
        options.password.reset();
    AccountChange change;
    if (!PlanImport(*account, {&line}, options, change, problem))
        return Report(ExitFailed, invocation.command + ": " + problem.text);
    const int status = FinishChanges(invocation, *target, {change});
    if (status == ExitDone && ensure) {
        const uint32_t number = change.writes.empty() ? named->EntryNumber
                                                      : change.writes.front().EntryNumber;
        const char* what = change.writes.empty() ? "unchanged" : named ? "changed" : "created";
        std::printf("%s: entry %u\n", what, number);
    } else if (status == ExitDone) {
        std::string numbers;
        for (const CCronEntry& e : change.writes)
            numbers += (numbers.empty() ? "" : ",") + std::to_string(e.EntryNumber);
        std::printf("%s\n", numbers.c_str());
    }
    return status;
}

namespace {

// The steps of a command on one entry (ACCOUNT NUMBER): `change` turns the
// account and its entry into what is written.
// With --name, a name no entry has is nothing to remove (`missingIsDone`).
template <class Change>
int ChangeOneEntry(const Invocation& invocation, Change change, bool missingIsDone = false) {
    if (!WordCountIs(invocation, invocation.name ? 1 : 2, invocation.name ? 1 : 2))
        return ExitBadInput;
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    CTabEntry* account = nullptr;
    CCronEntry* entry = nullptr;
    bool missing = false;
    if (const int status = FindNamedOrNumbered(invocation, *target, account, entry,
                                               missingIsDone && invocation.name ? &missing
                                                                                : nullptr);
        status != ExitDone)
        return status;
    if (missing) {
        NoteOutcome("unchanged");
        std::printf("unchanged: %s has no entry named %s\n", invocation.words[0].c_str(),
                    invocation.name->c_str());
        return ExitDone;
    }
    AccountChange made;
    made.account = account->AccountName;
    change(*account, *entry, made);
    return FinishChanges(invocation, *target, {made});
}

} // namespace

int RemoveCommand(const Invocation& invocation) {
    return ChangeOneEntry(
        invocation, [](const CTabEntry& account, const CCronEntry& entry, AccountChange& made) {
            made.deletes.push_back(entry.EntryNumber);
            made.removesLastEntry = account.EntryList.size() == 1;
        },
        true);
}

int EnableCommand(const Invocation& invocation) {
    // Any command name other than "enable" that is routed here switches the entry off.
    const uint32_t enabled = invocation.command == "enable" ? 1 : 0;
    return ChangeOneEntry(
        invocation, [enabled](const CTabEntry&, const CCronEntry& entry, AccountChange& made) {
            // The whole entry is copied, its number included, and only Enabled is changed. The
            // write therefore addresses the same entry and keeps its schedule, command and run-as
            // account.
            made.writes.push_back(entry);
            made.writes.back().Enabled = enabled;
        });
}

int AllowCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 1, 1))
        return ExitBadInput;
    std::unique_ptr<TargetComputer> target;
    CTabEntry* account = OpenNamedAccount(invocation, target);
    if (account == nullptr)
        return ExitFailed;
    const bool allow = invocation.command == "allow";
    // Taking off an account that is not on the list ends with a message and success, without a
    // write, so the command can be repeated. The opposite case, allowing an account already
    // listed, still goes on to FinishChanges.
    if (!allow && !account->Allowed) {
        std::fprintf(stderr, "kelvantab: %s is not on the Allow list\n",
                     invocation.words[0].c_str());
        return ExitDone;
    }
    AccountChange change;
    change.account = account->AccountName;
    change.allow = allow ? 1 : 0;
    return FinishChanges(invocation, *target, {change});
}
