#pragma once

#include "kelvantab/Invocation.h"

#include <string>
#include <vector>

// A command on several computers: `--computer` with a comma-separated list,
// @GROUP or @all. kelvantab runs itself once per computer, side by side,
// and prints a line for each as it ends and a summary.

// Whether the text names several computers (or a group, even of one).
bool NamesSeveral(const std::string& computer);

// The computers the text names, each once, in the order given; false after
// reporting a name or group that is not one.
bool ResolveTargets(const std::string& computer, std::vector<std::u16string>& names);

// True in a run that a command on several computers started for one of
// them; it then tells its outcome (see NoteOutcome) as it ends.
bool FleetMember();
void TellOutcome();

// Runs the command line on each of the computers: 0 when it succeeded on
// every one, 1 when it failed on some, 2 for bad input before any ran.
int RunOnSeveral(const Invocation& invocation, int argc, char** argv);
