#pragma once

#include "platform/sync/Clock.h"
#include "store/CronEntry.h"
#include "store/schedule/WallClock.h"
#include "store/schedule/ZoneClock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The instants (seconds since 1970 UTC, each at a whole minute) of the next
// `count` starts of `entry` at or after `fromUtc`, earliest first: the
// minutes in which IsEntryDueIn starts it, read in the entry's TimeZone or
// else `zone`, which are the minutes the service's passes start it in,
// daylight-saving changes included. An AtStartup entry, or one whose zone is
// unknown, has none. Fewer than `count`, or none ("Never"), when the schedule does
// not start that often in the 400 years after `fromUtc`, after which the
// calendar repeats itself. Whether the entry is enabled is not looked at.
//
// Assumes that the zone's offset from UTC changes at most once in any two
// days, as every zone's does.
std::vector<int64_t> NextEntryStarts(const CCronEntry& entry, int64_t fromUtc, size_t count,
                                     const ZoneClock& zone);
