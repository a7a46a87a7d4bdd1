#pragma once

#include "platform/sync/Clock.h"

#include <cstdint>
#include <functional>
#include <string>

// The wall-clock reading of the zone an entry runs in at an instant, given
// in seconds since 1970 UTC. The service's own zone is platform::LocalTimeAt.
using ZoneClock = std::function<platform::LocalTime(int64_t utcSeconds)>;

// A zone of this computer's database by its name ("Asia/Kathmandu"), as a
// far service on that zone reads its clock; empty for a name the database
// does not know.
ZoneClock NamedZone(const std::u16string& name);

// A clock `utcOffset` seconds east of UTC all year: for a far zone whose
// name this computer does not know, right until its next change.
ZoneClock OffsetZone(int32_t utcOffset);
