#pragma once

#include "editor/TargetClock.h"
#include "store/ControlProtocol.h"

#include <cstdint>
#include <string>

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

// A zone of this computer's database by its name ("Asia/Kathmandu"); empty
// for a name the database does not know.
ZoneClock NamedZone(const std::u16string& name);
