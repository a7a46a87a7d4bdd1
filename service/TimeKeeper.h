#pragma once

#include "platform/sync/Clock.h"

#include <cstdint>

// The worker that fires due entries: one pass over the permitted accounts
// at once, then one at every minute boundary of the local clock, each under
// CronFileMutex. Ends with 0 after a stop request, 1 when it cannot open the
// mutex.
uint32_t TimeKeeper();

// Milliseconds from `now` to the next minute boundary, 1 to 60000.
uint32_t MillisecondsToNextMinute(const platform::LocalTime& now);

// Sleeps until the next minute boundary of the local clock. The sleep waits
// on hServerStop, so a stop request ends it at once.
void SleepToNextMinute();
