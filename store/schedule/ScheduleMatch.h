#pragma once

#include "platform/sync/Clock.h"
#include "store/CronEntry.h"

// Whether an entry's five masks admit the minute of `now`. The tests run in
// the order month, day, hour, minute, and the first that fails decides. A day
// is admitted only when both the day-of-week and the day-of-month masks admit
// it. Whether the entry is enabled, or its account permitted, is the
// caller's business.
bool IsEntryDueAt(const CCronEntry& entry, const platform::LocalTime& now);

// The same against the local clock, read once per call.
bool IsEntryDue(const CCronEntry& entry);
