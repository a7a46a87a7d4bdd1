#include "store/schedule/NextStarts.h"

#include "store/schedule/DueMinute.h"
#include "store/schedule/ScheduleMatch.h"

#include <algorithm>

namespace {

constexpr int64_t SecondsPerDay = 86400;
// The Gregorian calendar repeats itself, weekdays included, every 400 years.
constexpr int64_t DaysPerCycle = 146097;

// Days since 1970-01-01 of a civil date, for any year of the proleptic
// Gregorian calendar. The year is counted from March so that the leap day
// comes last.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * DaysPerCycle + dayOfEra - 719468;
}

// The civil date of a day since 1970-01-01, with its day of week
// (0 Sunday), as a LocalTime at midnight.
platform::LocalTime CivilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - (DaysPerCycle - 1)) / DaysPerCycle;
    const int64_t dayOfEra = days - era * DaysPerCycle;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned month = static_cast<unsigned>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    platform::LocalTime date;
    date.year = static_cast<uint16_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    date.month = static_cast<uint16_t>(month);
    date.day = static_cast<uint16_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // 1970-01-01 was a Thursday.
    const int64_t weekday = (days - 719468 + 4) % 7;
    date.dayOfWeek = static_cast<uint16_t>(weekday < 0 ? weekday + 7 : weekday);
    return date;
}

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

int64_t WallSeconds(const platform::LocalTime& local) {
    return DaysFromCivil(local.year, local.month, local.day) * SecondsPerDay + local.hour * 3600 +
           local.minute * 60 + local.second;
}

platform::LocalTime WallReading(int64_t wallSeconds) {
    const int64_t day = FloorDiv(wallSeconds, SecondsPerDay);
    const int64_t into = wallSeconds - day * SecondsPerDay;
    platform::LocalTime reading = CivilFromDays(day);
    reading.hour = static_cast<uint16_t>(into / 3600);
    reading.minute = static_cast<uint16_t>(into / 60 % 60);
    reading.second = static_cast<uint16_t>(into % 60);
    return reading;
}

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
        const platform::LocalTime date = CivilFromDays(day);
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
