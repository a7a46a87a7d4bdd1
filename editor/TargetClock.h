#pragma once

#include "service/NextStarts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// The clock on which the editor tells when entries run: the zone of the
// computer whose service starts them and the present moment there. The
// service tells both over its control pipe; a service that cannot (an
// older one, or one not running) leaves this computer's, with a note that
// says so. Tests put a zone and a moment of their own in place.
struct TargetClock {
    ZoneClock zone;               // wall-clock reading of an instant
    std::function<int64_t()> now; // seconds since 1970 UTC
    QString note;                 // why it may not be the target's own; empty when it is
};

// The clock in force, with an empty part of a replacement filled from the
// shown computer's clock.
TargetClock CurrentTargetClock();

// Makes `computer` (its name) the one whose clock is in force. Its service
// is asked once per session for its clock (a call bounded as the window's
// calls are); an answer that did not come is asked for again next time.
void UseClockOf(const std::u16string& computer);

// Replaces the clock for the whole editor; an empty clock restores the real one.
void SetTargetClock(TargetClock clock);

// Forgets what the services told, as a new session would.
void ForgetTargetClocks();
