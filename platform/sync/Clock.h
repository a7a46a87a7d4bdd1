#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The local wall-clock time, daylight saving included, as the platform reports it.
struct LocalTime {
    uint16_t year = 0;
    uint16_t month = 0;     // 1-12
    uint16_t dayOfWeek = 0; // 0 = Sunday
    uint16_t day = 0;       // 1-31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

LocalTime GetLocalTime();

// The wall-clock time of this computer's zone (TZ, else the system's) at an
// instant given in seconds since 1970 UTC. A pure conversion: the
// replacement of SetLocalTimeSource does not apply.
LocalTime LocalTimeAt(int64_t utcSeconds);

// Seconds since 1970 UTC of the real clock.
int64_t UtcSeconds();

// Tests replace the clock reading; an empty function restores the real one.
// Process-wide; the replacement is called from any thread.
void SetLocalTimeSource(std::function<LocalTime()> source);

// Milliseconds of a steady clock, for time-outs.
uint64_t SteadyMilliseconds();

} // namespace platform
