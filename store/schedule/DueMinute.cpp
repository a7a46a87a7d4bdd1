#include "store/schedule/DueMinute.h"

#include "store/schedule/WallClock.h"
#include "store/schedule/ScheduleMatch.h"

#include <mutex>

namespace {

int64_t FloorMinute(int64_t utcSeconds) {
    const int64_t minutes = utcSeconds >= 0 ? utcSeconds / 60 : -((-utcSeconds + 59) / 60);
    return minutes * 60;
}

bool Full(const uint8_t* mask, unsigned elements) {
    for (unsigned k = 0; k < elements; ++k) {
        if ((mask[k / 8] & (1u << (k % 8))) == 0)
            return false;
    }
    return true;
}

// Whether a reading in [from, to) admits the entry; the span is under
// ShiftLimit, so at most 180 minutes are asked.
bool DueInSpan(const CCronEntry& entry, int64_t from, int64_t to) {
    for (int64_t wall = FloorMinute(from + 59); wall < to; wall += 60) {
        if (IsEntryDueAt(entry, WallReading(wall)))
            return true;
    }
    return false;
}

} // namespace

MinuteReading ReadMinute(int64_t utcSeconds, const ZoneClock& zone) {
    MinuteReading minute;
    minute.utc = FloorMinute(utcSeconds);
    minute.local = zone(minute.utc);
    const int64_t wall = WallSeconds(minute.local);
    const int64_t offset = wall - minute.utc;
    // Forward: the minute before read more than a minute earlier.
    const int64_t previousWall = WallSeconds(zone(minute.utc - 60));
    const int64_t skipped = wall - previousWall - 60;
    if (skipped > 0 && skipped < ShiftLimit) {
        minute.skippedFrom = previousWall + 60;
        minute.skippedTo = wall;
    }
    // Back: a reading repeated by a change under ShiftLimit was first read at
    // the offset in force ShiftLimit ago, at an earlier instant.
    const int64_t earlier = minute.utc - ShiftLimit;
    const int64_t earlierOffset = WallSeconds(zone(earlier)) - earlier;
    const int64_t back = earlierOffset - offset;
    if (back > 0 && back < ShiftLimit)
        minute.repeated = WallSeconds(zone(wall - earlierOffset)) == wall;
    return minute;
}

MinuteReading PlainMinute(const platform::LocalTime& local) {
    MinuteReading minute;
    minute.local = local;
    return minute;
}

bool IsAtFixedTimes(const CCronEntry& entry) {
    return !Full(entry.Minute, 60) && !Full(entry.Hour, 24);
}

bool IsEntryDueIn(const CCronEntry& entry, const MinuteReading& minute) {
    if (entry.AtStartup() != 0)
        return false;
    const bool changed = minute.repeated || minute.skippedTo > minute.skippedFrom;
    if (!changed || !IsAtFixedTimes(entry))
        return IsEntryDueAt(entry, minute.local);
    if (IsEntryDueAt(entry, minute.local))
        return !minute.repeated;
    return minute.skippedTo > minute.skippedFrom &&
           DueInSpan(entry, minute.skippedFrom, minute.skippedTo);
}

ZoneClock EntryZone(const CCronEntry& entry, const ZoneClock& computer) {
    const std::u16string& name = entry.TimeZone();
    if (name.empty())
        return computer;
    // Never destroyed, so threads that outlive main's return still read it.
    static std::mutex* lock = new std::mutex;
    static auto* zones = new std::map<std::u16string, ZoneClock>;
    std::lock_guard held(*lock);
    auto found = zones->find(name);
    if (found == zones->end())
        found = zones->emplace(name, NamedZone(name)).first;
    return found->second;
}

const MinuteReading& DueClock::Read(Zone& zone, int64_t utcSeconds) {
    const int64_t utc = FloorMinute(utcSeconds);
    if (!zone.read || zone.minute.utc != utc) {
        zone.minute = ReadMinute(utc, zone.clock);
        zone.read = true;
    }
    return zone.minute;
}

bool DueClock::IsDue(const CCronEntry& entry, int64_t utcSeconds) {
    if (entry.TimeZone().empty()) {
        if (!m_local.clock)
            m_local.clock = m_computer;
        return IsEntryDueIn(entry, Read(m_local, utcSeconds));
    }
    auto found = m_named.find(entry.TimeZone());
    if (found == m_named.end())
        found = m_named.emplace(entry.TimeZone(), Zone{EntryZone(entry, m_computer)}).first;
    if (!found->second.clock)
        return false;
    return IsEntryDueIn(entry, Read(found->second, utcSeconds));
}
