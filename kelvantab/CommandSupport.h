#pragma once

#include "kelvantab/Invocation.h"
#include "kelvantab/ScheduleChange.h"
#include "kelvantab/TargetComputer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the commands share: messages, the target, input, and the end of
// every change.

// "kelvantab: text" on standard error; the status given.
int Report(int status, const std::string& text);
void Warn(const std::string& text);

// ExitBadInput unless the command got between `least` and `most` words.
bool WordCountIs(const Invocation& invocation, size_t least, size_t most);

// The target of the invocation's --computer, or null (reported).
std::unique_ptr<TargetComputer> OpenTarget(const Invocation& invocation);

// The account of that name on the target, or null after reporting it.
CTabEntry* RequireAccount(const TargetComputer& target, const std::string& name);

// Checks, applies and (unless --no-notify) announces a command's changes;
// a service that does not take the notification is a warning.
int FinishChanges(const Invocation& invocation, const TargetComputer& target,
                  const std::vector<AccountChange>& changes);

// A whole file, or standard input for "-"; false when it cannot be read.
bool ReadInput(const std::string& path, std::string& text);

// One line of standard input, without its line end; with a terminal the
// typing is not shown. Never printed.
std::optional<std::u16string> ReadPasswordLine();

// What a command did on its computer, for the line a command on several
// computers prints for it: "ok" (the default), "changed" or "unchanged".
void NoteOutcome(const char* outcome);
const char* Outcome();

// The entry the words name: ACCOUNT NUMBER, or ACCOUNT with --name NAME.
// ExitDone with both set; else the status, reported. `missing` (when not
// null) is set instead of failing when no entry has the name.
int FindNamedOrNumbered(const Invocation& invocation, const TargetComputer& target,
                        CTabEntry*& account, CCronEntry*& entry, bool* missing = nullptr);

// An entry number from its text, 0 when it is none.
uint32_t ParseEntryNumber(const std::string& text);
