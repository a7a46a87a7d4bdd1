#pragma once

#include "platform/sync/Clock.h"
#include "store/CronEntry.h"
#include "store/schedule/ZoneClock.h"

#include <cstdint>
#include <map>
#include <string>

// The one decision by which an entry starts in a minute, the service's
// passes and every preview alike.
//
// When a zone's offset changes by less than ShiftLimit, an entry at fixed
// times (neither its Minute nor its Hour mask is every value) whose time the
// clock skipped starts once in the first minute after the change, and one
// whose time the clock repeats does not start again. Every other entry, and
// every entry across a bigger jump, is decided by the reading as it comes:
// skipped readings are never tested, repeated ones are tested again.
// An AtStartup entry is never due by its masks.
inline constexpr int64_t ShiftLimit = 3 * 3600;

// What the clock of a zone reads in one minute, with what a change of the
// zone's offset under ShiftLimit has just done to its readings.
struct MinuteReading {
    int64_t utc = 0; // the minute's instant, seconds since 1970 UTC
    platform::LocalTime local;
    // Wall-clock seconds (as WallSeconds) of the readings the clock skipped
    // right before this minute: [skippedFrom, skippedTo), empty mostly.
    int64_t skippedFrom = 0;
    int64_t skippedTo = 0;
    // This reading came once already, before the clock went back.
    bool repeated = false;
};

// The reading of the minute that holds `utcSeconds`.
MinuteReading ReadMinute(int64_t utcSeconds, const ZoneClock& zone);

// A reading with no change known around it, for a clock given as a reading
// only.
MinuteReading PlainMinute(const platform::LocalTime& local);

bool IsAtFixedTimes(const CCronEntry& entry);

// Whether `entry` starts in `minute`, by the rule above.
bool IsEntryDueIn(const CCronEntry& entry, const MinuteReading& minute);

// The zone an entry's masks are read in: its TimeZone's, else `computer`.
// Empty for a TimeZone this computer's database does not know. Zones by
// name are read once per process.
ZoneClock EntryZone(const CCronEntry& entry, const ZoneClock& computer);

// The due test of one pass of the service: the readings of each zone are
// made once per minute, whatever the number of entries tested in it. Not
// shared between threads.
class DueClock {
public:
    explicit DueClock(ZoneClock computer) : m_computer(std::move(computer)) {}

    // Whether `entry` starts in the minute that holds `utcSeconds`. An entry
    // whose zone is unknown never does.
    bool IsDue(const CCronEntry& entry, int64_t utcSeconds);

private:
    struct Zone {
        ZoneClock clock;
        bool read = false;
        MinuteReading minute;
    };
    const MinuteReading& Read(Zone& zone, int64_t utcSeconds);

    ZoneClock m_computer;
    Zone m_local;
    std::map<std::u16string, Zone> m_named;
};
