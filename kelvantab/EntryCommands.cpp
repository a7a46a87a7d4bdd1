#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/CrontabParser.h"
#include "kelvantab/CrontabWriter.h"
#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"
#include "store/EntryCommand.h"

#include <cstdio>

namespace {

bool ParsePriorityName(const std::string& text, uint32_t& priority) {
    for (uint32_t p = 0; p < 4; ++p) {
        if (text == CrontabWriter::PriorityName(p)) {
            priority = p;
            return true;
        }
    }
    return false;
}

// The account and entry a command names, or an exit status.
int FindEntry(const Invocation& invocation, const TargetComputer& target, CTabEntry*& account,
              CCronEntry*& entry) {
    if (!WordCountIs(invocation, 2, 2))
        return ExitBadInput;
    const uint32_t number = ParseEntryNumber(invocation.words[1]);
    if (number == 0)
        return Report(ExitBadInput, "'" + invocation.words[1] + "' is not an entry number");
    account = RequireAccount(target, invocation.words[0]);
    if (account == nullptr)
        return ExitFailed;
    entry = account->FindEntry(number);
    if (entry == nullptr)
        return Report(ExitFailed, invocation.words[0] + " has no entry " + invocation.words[1]);
    return ExitDone;
}

// The target computer and the account the first word names; null when
// either is refused (reported).
CTabEntry* OpenNamedAccount(const Invocation& invocation, std::unique_ptr<TargetComputer>& target) {
    target = OpenTarget(invocation);
    return target ? RequireAccount(*target, invocation.words[0]) : nullptr;
}

} // namespace

int AddCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 3, 3))
        return ExitBadInput;
    CrontabLine line;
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
    AccountChange change;
    if (!PlanImport(*account, {&line}, options, change, problem))
        return Report(ExitFailed, "add: " + problem.text);
    const int status = FinishChanges(invocation, *target, {change});
    if (status == ExitDone) {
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
template <class Change> int ChangeOneEntry(const Invocation& invocation, Change change) {
    if (!WordCountIs(invocation, 2, 2))
        return ExitBadInput;
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    CTabEntry* account = nullptr;
    CCronEntry* entry = nullptr;
    if (const int status = FindEntry(invocation, *target, account, entry); status != ExitDone)
        return status;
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
        });
}

int EnableCommand(const Invocation& invocation) {
    const uint32_t enabled = invocation.command == "enable" ? 1 : 0;
    return ChangeOneEntry(
        invocation, [enabled](const CTabEntry&, const CCronEntry& entry, AccountChange& made) {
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
