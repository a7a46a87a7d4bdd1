#pragma once

#include "service/NextStarts.h"

#include <cstdint>
#include <functional>

// The clock on which the editor tells when entries run: the zone of the
// computer whose service starts them and the present moment. Both default to
// this computer's; tests put a zone and a moment of their own in place.
//
// FIXME: a computer reached through its bridge is shown on this computer's
// zone and clock; the bridge cannot yet tell its own.
struct TargetClock {
    ZoneClock zone;               // wall-clock reading of an instant
    std::function<int64_t()> now; // seconds since 1970 UTC
};

// The clock in force, with an empty part of a replacement filled from the
// defaults.
TargetClock CurrentTargetClock();

// Replaces the clock for the whole editor; an empty clock restores the real one.
void SetTargetClock(TargetClock clock);
