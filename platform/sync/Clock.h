#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// This computer's zone offset from UTC, in seconds east, at an instant.
int32_t UtcOffsetAt(int64_t utcSeconds);

// The name of this computer's zone as the time-zone database knows it
// ("Europe/Berlin"): TZ's when set (without its leading ':' or the
// database's folder), else the zone /etc/localtime links to, else
// /etc/timezone's. A TZ that is a rule rather than a name ("CET-1") is
// given as it is. Empty when none of them tells.
std::string LocalZoneName();

// Seconds since 1970 UTC of the real clock.
int64_t UtcSeconds();

// Tests replace the clock reading; an empty function restores the real one.
// Process-wide; the replacement is called from any thread.
void SetLocalTimeSource(std::function<LocalTime()> source);
// Whether a replacement is in force: its readings stand for no instant.
bool LocalTimeReplaced();

// The identifier of the computer's current boot: the kernel's boot_id, or
// the first line of the file that platform.conf's boot_id_file names (for
// tests). Empty when it cannot be read.
std::string BootId();

// The machine's own identifier (/etc/machine-id, or platform.conf's
// machine_id_file); empty when it cannot be read.
std::string MachineId();

// Milliseconds of a steady clock, for time-outs.
uint64_t SteadyMilliseconds();

} // namespace platform
