#pragma once

#include "kelvantab/Invocation.h"

// Runs one command line: the exit status.
int RunCommand(const Invocation& invocation);

// The commands, each with its exit status.
int ListCommand(const Invocation& invocation);
int ExportCommand(const Invocation& invocation);
int AccountsCommand(const Invocation& invocation);
int ImportCommand(const Invocation& invocation);
int EditCommand(const Invocation& invocation);
// -r [-i] [ACCOUNT]: the account's whole schedule goes, as crontab -r.
int RemoveAllCommand(const Invocation& invocation);
// add, and ensure (--name): the named entry made exactly so.
int AddCommand(const Invocation& invocation);
// A schedule file made true: named entries ensured, unnamed ones replaced.
int ApplyCommand(const Invocation& invocation);
// The service, entries, accounts, last run and recent failures.
int StatusCommand(const Invocation& invocation);
int RemoveCommand(const Invocation& invocation);
int EnableCommand(const Invocation& invocation);
int AllowCommand(const Invocation& invocation);
// Through the service's control pipe.
int RunNowCommand(const Invocation& invocation);
int HistoryCommand(const Invocation& invocation);
int RunningCommand(const Invocation& invocation);
// The next starts on the target's clock, which its service tells.
int NextCommand(const Invocation& invocation);
