#include "store/schedule/NextStarts.h"

#include "store/schedule/DueMinute.h"
#include "store/schedule/ScheduleMatch.h"

#include <algorithm>

namespace {

constexpr int64_t SecondsPerDay = 86400;
// The Gregorian calendar repeats itself, weekdays included, every 400 years.
constexpr int64_t DaysPerCycle = 146097;

int64_t FloorDiv(int64_t value, int64_t divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

bool HasBit(const uint8_t* mask, unsigned element) {
    return (mask[element / 8] & (1u << (element % 8))) != 0;
}

bool AnyBit(const uint8_t* mask, unsigned elements) {
    for (unsigned k = 0; k < elements; ++k) {
        if (HasBit(mask, k))
            return true;
    }
    return false;
}

// A schedule with an empty mask, or whose days of month fall in none of its
// months (31 February), never starts, whatever the calendar does; saying so
// at once spares the walk over 400 years. Every date of a month meets every
// day of the week within that time, so the day-of-week mask needs no more.
bool CanEverStart(const CCronEntry& entry) {
    if (!AnyBit(entry.DOW, 7) || !AnyBit(entry.Hour, 24) || !AnyBit(entry.Minute, 60))
        return false;
    static const unsigned longestMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned month = 0; month < 12; ++month) {
        if (!HasBit(entry.Month, month))
            continue;
        for (unsigned day = 0; day < longestMonth[month]; ++day) {
            if (HasBit(entry.DOM, day))
                return true;
        }
    }
    return false;
}

unsigned FirstBit(const uint8_t* mask) {
    unsigned k = 0;
    while (!HasBit(mask, k))
        ++k;
    return k;
}

// Whether the entry starts at all on the day of `date`, asked of the
// service's own test at the first hour and minute it names, so that the
// day rule cannot differ from the service's.
bool StartsOnDay(const CCronEntry& entry, platform::LocalTime date) {
    date.hour = static_cast<uint16_t>(FirstBit(entry.Hour));
    date.minute = static_cast<uint16_t>(FirstBit(entry.Minute));
    return IsEntryDueAt(entry, date);
}

int64_t OffsetOf(const ZoneClock& zone, int64_t instant) {
    return WallSeconds(zone(instant)) - instant;
}

// The first whole minute in (low, high] whose offset is no longer `offset`,
// the offset at `low`; `high` reads another.
int64_t FirstMinuteAtOffset(const ZoneClock& zone, int64_t low, int64_t high, int64_t offset) {
    low = FloorDiv(low, 60);
    high = FloorDiv(high, 60);
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        if (OffsetOf(zone, middle * 60) == offset)
            low = middle;
        else
            high = middle;
    }
    return high * 60;
}

// Adds the instants of one local day's due minutes at or after `fromUtc`.
// `date` is the day's midnight reading with hour and minute to be filled.
void AddDayStarts(const CCronEntry& entry, platform::LocalTime date, int64_t dayWall,
                  int64_t fromUtc, const ZoneClock& zone, std::vector<int64_t>& starts) {
    // The offsets a day before and a day after the day cover every offset
    // in force during it. When they agree, every reading of the day stands
    // for exactly one instant; when they differ, a reading stands for one
    // instant (the usual case), two (repeated when the clock goes back) or
    // none (skipped when it goes forward), and each candidate is checked.
    const int64_t before = WallSeconds(zone(dayWall - SecondsPerDay)) - (dayWall - SecondsPerDay);
    const int64_t after =
        WallSeconds(zone(dayWall + 2 * SecondsPerDay)) - (dayWall + 2 * SecondsPerDay);
    for (unsigned hour = 0; hour < 24; ++hour) {
        date.hour = static_cast<uint16_t>(hour);
        for (unsigned minute = 0; minute < 60; ++minute) {
            date.minute = static_cast<uint16_t>(minute);
            if (!IsEntryDueAt(entry, date))
                continue;
            const int64_t wall = dayWall + hour * 3600 + minute * 60;
            if (before == after) {
                if (wall - before >= fromUtc)
                    starts.push_back(wall - before);
                continue;
            }
            // Each candidate goes through the service's own decision, which
            // also drops a fixed time's second reading.
            for (int64_t offset : {before, after}) {
                const int64_t instant = wall - offset;
                if (instant >= fromUtc && WallSeconds(zone(instant)) == wall &&
                    IsEntryDueIn(entry, ReadMinute(instant, zone)))
                    starts.push_back(instant);
            }
        }
    }
    if (before < after) {
        // The first minute after the clock went forward is where a fixed
        // time it skipped starts.
        const int64_t change =
            FirstMinuteAtOffset(zone, dayWall - SecondsPerDay, dayWall + 2 * SecondsPerDay, before);
        // The days next to this one find the same change.
        if (change >= fromUtc && std::find(starts.begin(), starts.end(), change) == starts.end() &&
            IsEntryDueIn(entry, ReadMinute(change, zone)))
            starts.push_back(change);
    }
}

} // namespace

std::vector<int64_t> NextEntryStarts(const CCronEntry& entry, int64_t fromUtc, size_t count,
                                     const ZoneClock& computerZone) {
    std::vector<int64_t> starts;
    if (count == 0 || entry.AtStartup() != 0 || !CanEverStart(entry))
        return starts;
    const ZoneClock zone = EntryZone(entry, computerZone);
    if (!zone)
        return starts;
    // A start is at a whole minute; one under way at `fromUtc` is past.
    fromUtc = FloorDiv(fromUtc + 59, 60) * 60;
    // From the day before the reading's: when the clock goes back over
    // midnight, instants after `fromUtc` still read as the day before.
    const int64_t firstDay = FloorDiv(WallSeconds(zone(fromUtc)), SecondsPerDay) - 1;
    // Once `count` are found, one more day is walked: its first minutes may
    // come before the last ones of the day before when the clock goes back
    // over midnight.
    int64_t lastDay = firstDay + DaysPerCycle + 1;
    for (int64_t day = firstDay; day <= lastDay; ++day) {
        const platform::LocalTime date = WallReading(day * SecondsPerDay);
        if (!StartsOnDay(entry, date))
            continue;
        AddDayStarts(entry, date, day * SecondsPerDay, fromUtc, zone, starts);
        if (starts.size() >= count && lastDay > day + 1)
            lastDay = day + 1;
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() > count)
        starts.resize(count);
    return starts;
}
