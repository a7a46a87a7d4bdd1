#pragma once

#include "store/ControlProtocol.h"
#include "store/schedule/NextStarts.h"
#include "store/schedule/ZoneClock.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

// The clock on which the editor tells when entries run: the zone of the
// computer whose service starts them and the present moment there. The
// service tells both over its control pipe; a service that cannot (an
// older one, or one not running) leaves this computer's, with a note that
// says so. Only the user-interface thread reads and sets it. Tests put a
// zone and a moment of their own in place.
struct TargetClock {
    ZoneClock zone;               // wall-clock reading of an instant
    std::function<int64_t()> now; // seconds since 1970 UTC
    QString note;                 // why it may not be the target's own; empty when it is
};

// The clock of a computer as its service tells it (ControlKind::Clock).

// The clock a Clock reply describes, read at `localNow` (this computer's
// seconds since 1970 UTC when the reply came): the service's zone by its
// name as this computer's time-zone database knows it, else, for a name it
// does not know, the offset the service reported, which is right until the
// zone's next change (the note says so). Its moment runs on this
// computer's clock, moved by the difference between the two.
TargetClock ClockFromReply(const ControlReply& reply, int64_t localNow,
                           const std::u16string& computer);

// This computer's clock, with `note` saying why it stands in.
TargetClock ThisComputersClock(QString note);
