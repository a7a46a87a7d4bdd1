#pragma once

#include "platform/sync/Clock.h"

#include <cstdint>

// A wall-clock reading as seconds since 1970 of a clock that runs on UTC:
// the reading minus the instant is the zone's offset.
int64_t WallSeconds(const platform::LocalTime& local);

// The reading that WallSeconds gives `wallSeconds` for, its day of week
// included, for any year of the proleptic Gregorian calendar.
platform::LocalTime WallReading(int64_t wallSeconds);
