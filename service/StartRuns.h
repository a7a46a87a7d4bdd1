#pragma once

#include "store/TabEntry.h"

#include <cstdint>

// The runs the service makes when it starts rather than by a minute's
// masks. The TimeKeeper calls them with CronFileMutex owned, before its
// first pass (and the catch-up again after a clock jump forward).

// Whether this is the first start since the computer booted: the boot id
// differs from the one the previous start kept in the root's run folder,
// and this start keeps its own there. A boot id that cannot be read is no
// new boot: a start-up entry is not run on a guess.
bool IsFirstStartSinceBoot();

// Starts every enabled AtStartup entry of the permitted accounts, once.
void RunAtStartupEntries(const TabEntryList& accounts);

// Starts, once each, every enabled CatchUp entry whose latest due time in
// its window (CatchUpHours, default 24, at most 31 days) before the minute
// of `now` has no run in the history, recorded as started by "catch-up".
// An entry the history cannot answer for is reported, not run.
void RunCatchUps(const TabEntryList& accounts, int64_t now);

// The latest start of `entry` at or after `from` and before `before`, or -1.
int64_t LatestStartBefore(const CCronEntry& entry, int64_t from, int64_t before);
