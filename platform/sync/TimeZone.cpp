/*
 * Reads a compiled zone file into a sorted list of change instants with the UTC offset in force
 * from each, and turns instants into offsets and calendar readings. Load checks the name, walks
 * the file's headers and data, and hands the text in its footer to ParseRule, which moves a
 * RuleText cursor over it. OffsetAt then picks between the list and the rule, and At passes the
 * offset to ReadingAtOffset. A loaded zone is handed out as const, and lookups change nothing in
 * it.
 */
#include "platform/sync/TimeZone.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

constexpr int64_t SecondsPerDay = 86400;

// Days from 1970-01-01 to a civil date, negative before it. Years are counted from March so that a
// leap day comes last and needs no special case: 1 January 1970 becomes year 1969, day 306, which
// gives 719468 - 719468 = 0.
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

// Rounds towards minus infinity, where plain division would round towards zero: -1 over 86400
// gives -1, not 0.
int64_t FloorDiv(int64_t value, int64_t divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

bool IsLeap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// A name inside the database's folder: relative, no empty, "." or ".."
// part, and only the letters zone names use.
bool IsZoneName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/')
        return false;
    size_t part = 0;
    // The loop runs one step past the last character so that the final part is tested like those
    // that end in '/'.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string piece = name.substr(part, i - part);
            if (piece.empty() || piece == "." || piece == "..")
                return false;
            part = i + 1;
            continue;
        }
        const char c = name[i];
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

// A cursor over a rule's text.
class RuleText {
public:
    // The cursor keeps only a reference, so the text must outlive it. A method that fails may
    // leave the position advanced; ParseRule gives up at the first failure and never backtracks.
    explicit RuleText(const std::string& text) : m_text(text) {}
    bool AtEnd() const { return m_at == m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_at]; }
    bool Take(char c) {
        if (Peek() != c)
            return false;
        ++m_at;
        return true;
    }
    // "<+0545>" or "CET": three letters at least.
    bool Name() {
        if (Take('<')) {
            // Between the brackets only the length is checked, since digits and signs are allowed
            // there.
            const size_t close = m_text.find('>', m_at);
            if (close == std::string::npos || close - m_at < 3)
                return false;
            m_at = close + 1;
            return true;
        }
        const size_t first = m_at;
        while ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))
            ++m_at;
        return m_at - first >= 3;
    }
    bool Number(int least, int most, int& value) {
        if (Peek() < '0' || Peek() > '9')
            return false;
        value = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            value = value * 10 + (m_text[m_at++] - '0');
            // Testing inside the loop stops a long run of digits before the int can overflow.
            if (value > most)
                return false;
        }
        return value >= least;
    }
    // [+-]hh[:mm[:ss]] as seconds, hours up to `maxHours`.
    bool Duration(int maxHours, int32_t& seconds) {
        const bool negative = Take('-');
        if (!negative)
            Take('+');
        int hours = 0, minutes = 0, secs = 0;
        if (!Number(0, maxHours, hours))
            return false;
        if (Take(':') && (!Number(0, 59, minutes) || (Take(':') && !Number(0, 59, secs))))
            return false;
        seconds = hours * 3600 + minutes * 60 + secs;
        // The sign covers the whole duration, so it is applied last: "-1:30" gives -5400, not
        // -3600 + 1800.
        if (negative)
            seconds = -seconds;
        return true;
    }
    bool Day(TimeZone::Rule::Day& day) {
        using Form = TimeZone::Rule::Day::Form;
        if (Take('M')) {
            day.form = Form::MonthWeekDay;
            if (!Number(1, 12, day.month) || !Take('.') || !Number(1, 5, day.week) || !Take('.') ||
                !Number(0, 6, day.weekday))
                return false;
        } else if (Take('J')) {
            day.form = Form::Julian1;
            if (!Number(1, 365, day.number))
                return false;
        } else {
            day.form = Form::Julian0;
            if (!Number(0, 365, day.number))
                return false;
        }
        // A change without "/time" happens at 02:00. The default is set first because Duration
        // overwrites it only when a '/' follows.
        day.time = 7200;
        // Times past a day, or before it, are the database's own extension.
        return !Take('/') || Duration(167, day.time);
    }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

// Seconds since 1970 of the local midnight (on a clock that runs on UTC) of
// a rule's day in `year`.
int64_t DayStart(const TimeZone::Rule::Day& day, int64_t year) {
    using Form = TimeZone::Rule::Day::Form;
    const int64_t newYear = DaysFromCivil(year, 1, 1);
    int64_t days = 0;
    switch (day.form) {
    case Form::Julian1: // 1-365, 29 February never counted
        // Day 60 is 1 March in every year: a leap year adds one from there on to step over 29
        // February.
        days = newYear + day.number - 1 + (IsLeap(year) && day.number >= 60 ? 1 : 0);
        break;
    case Form::Julian0:
        days = newYear + day.number;
        break;
    case Form::MonthWeekDay: {
        const int64_t first = DaysFromCivil(year, day.month, 1);
        // 1970-01-01 was a Thursday.
        const int64_t firstWeekday = ((first + 4) % 7 + 7) % 7;
        // Finds the first such weekday of the month, then adds whole weeks. For M10.5.0 in 2024, 1
        // October is a Tuesday, so the first Sunday is the 6th and the fifth would be the 34th.
        int64_t date = 1 + ((day.weekday - firstWeekday) % 7 + 7) % 7 + (day.week - 1) * 7;
        // Week 5 means the last one in the month, so a date past the end steps back: the 34th of
        // October becomes the 27th.
        while (date > DaysInMonth(year, day.month))
            date -= 7;
        days = first + date - 1;
        break;
    }
    }
    return days * SecondsPerDay;
}

// The bytes are widened to unsigned before shifting, because a top byte of 0x80 or more shifted as
// an int would reach the sign bit.
uint32_t Big32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t Big64(const uint8_t* p) {
    return uint64_t(Big32(p)) << 32 | Big32(p + 4);
}

} // namespace

bool TimeZone::ParseRule(const std::string& text, Rule& rule) {
    rule = Rule();
    RuleText cursor(text);
    int32_t west = 0;
    if (!cursor.Name() || !cursor.Duration(24, west))
        return false;
    // A rule counts its offsets positive to the west, the opposite of Rule's fields: "CET-1" reads
    // as -3600 and is stored as 3600.
    rule.standard = -west;
    if (cursor.AtEnd())
        return true;
    if (!cursor.Name())
        return false;
    rule.hasDaylight = true;
    // Daylight time is one hour ahead of standard unless the text gives its own offset.
    rule.daylight = rule.standard + 3600;
    if (cursor.Peek() != ',' && !cursor.AtEnd()) {
        if (!cursor.Duration(24, west))
            return false;
        rule.daylight = -west;
    }
    if (cursor.AtEnd()) {
        // No days given: the C library's default, the United States' rule.
        rule.start = {Rule::Day::Form::MonthWeekDay, 0, 3, 2, 0, 7200};
        rule.end = {Rule::Day::Form::MonthWeekDay, 0, 11, 1, 0, 7200};
        return true;
    }
    // The parts are read in the order of the && chain, and text left over after the end day makes
    // the whole rule invalid.
    return cursor.Take(',') && cursor.Day(rule.start) && cursor.Take(',') && cursor.Day(rule.end) &&
           cursor.AtEnd();
}

int32_t TimeZone::RuleOffsetAt(const Rule& rule, int64_t utcSeconds) {
    if (!rule.hasDaylight)
        return rule.standard;
    const int64_t year = ReadingAtOffset(utcSeconds, rule.standard).year;
    // The start is said in standard time, the end in daylight time.
    const int64_t start = DayStart(rule.start, year) + rule.start.time - rule.standard;
    // Each change is taken back to UTC by the offset in force just before it. For
    // "CET-1CEST,M3.5.0,M10.5.0/3" both come out at 01:00 UTC: 02:00 less one hour, and 03:00 less
    // two.
    const int64_t end = DayStart(rule.end, year) + rule.end.time - rule.daylight;
    // Where the end falls earlier in the year than the start, as in the southern hemisphere,
    // daylight time spans New Year, so the test is for being outside the standard months.
    const bool daylight = start < end ? utcSeconds >= start && utcSeconds < end
                                      : !(utcSeconds >= end && utcSeconds < start);
    return daylight ? rule.daylight : rule.standard;
}

std::shared_ptr<const TimeZone> TimeZone::Load(const std::string& name) {
    if (!IsZoneName(name))
        return nullptr;
    const char* folder = std::getenv("TZDIR");
    const std::string path =
        std::string(folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo") + "/" +
        name;
    // A folder of the database ("Europe") opens but does not read.
    std::error_code error;
    // The overload with an error code is used so that a missing or unreadable path gives null
    // instead of an exception.
    if (!std::filesystem::is_regular_file(path, error))
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    constexpr size_t HeaderSize = 44;
    auto header = [&](size_t at, uint32_t counts[6]) {
        if (file.size() < at + HeaderSize || file[at] != 'T' || file[at + 1] != 'Z' ||
            file[at + 2] != 'i' || file[at + 3] != 'f')
            return false;
        for (int k = 0; k < 6; ++k)
            counts[k] = Big32(&file[at + 20 + 4 * k]);
        return true;
    };
    // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    uint32_t counts[6];
    if (!header(0, counts))
        return nullptr;
    size_t at = HeaderSize;
    size_t timeSize = 4;
    if (file[4] >= '2') {
        // The data of 64-bit times follows the 32-bit data.
        at += size_t(counts[3]) * 5 + size_t(counts[4]) * 6 + counts[5] + size_t(counts[2]) * 8 +
              counts[1] + counts[0];
        // The position had to be worked out before this call, which overwrites the first header's
        // counts with the second's.
        if (!header(at, counts))
            return nullptr;
        at += HeaderSize;
        timeSize = 8;
    }
    const size_t timeCount = counts[3], typeCount = counts[4];
    const size_t dataSize = timeCount * (timeSize + 1) + typeCount * 6 + counts[5] +
                            size_t(counts[2]) * (timeSize + 4) + counts[1] + counts[0];
    // The loops below index the file without checking its size again, so they depend on this test.
    // At least one type is needed because OffsetAt falls back on m_offsets[0].
    if (typeCount == 0 || file.size() < at + dataSize)
        return nullptr;
    auto zone = std::make_shared<TimeZone>();
    for (size_t k = 0; k < timeCount; ++k) {
        const uint8_t* p = &file[at + k * timeSize];
        // The casts to signed types keep instants before 1970 negative; a 32-bit time is
        // sign-extended on its way into the list.
        zone->m_changes.push_back(timeSize == 8 ? static_cast<int64_t>(Big64(p))
                                                : static_cast<int32_t>(Big32(p)));
        const uint8_t kind = file[at + timeCount * timeSize + k];
        // OffsetAt uses the kind as an index into m_offsets unchecked, so one out of range rejects
        // the whole file.
        if (kind >= typeCount)
            return nullptr;
        zone->m_kinds.push_back(kind);
    }
    const size_t types = at + timeCount * (timeSize + 1);
    for (size_t k = 0; k < typeCount; ++k)
        zone->m_offsets.push_back(static_cast<int32_t>(Big32(&file[types + k * 6])));
    if (timeSize == 8) {
        const size_t footer = at + dataSize;
        if (footer < file.size() && file[footer] == '\n') {
            const auto close = std::find(file.begin() + footer + 1, file.end(), '\n');
            const std::string text(file.begin() + footer + 1, close);
            // A missing or unreadable rule does not reject the zone; the last change's offset then
            // holds from there on. m_rule may be half filled in that case and must be read only
            // when m_hasRule is set.
            zone->m_hasRule = close != file.end() && !text.empty() && ParseRule(text, zone->m_rule);
        }
    }
    return zone;
}

int32_t TimeZone::OffsetAt(int64_t utcSeconds) const {
    // Before the first change the file's first type applies. A zone with no changes at all follows
    // its rule, if it has one, at every instant.
    if (m_changes.empty() || utcSeconds < m_changes.front()) {
        if (m_changes.empty() && m_hasRule)
            return RuleOffsetAt(m_rule, utcSeconds);
        return m_offsets[0];
    }
    if (utcSeconds >= m_changes.back() && m_hasRule)
        return RuleOffsetAt(m_rule, utcSeconds);
    // Finds the first change later than the instant, so the one before it is in force, and an
    // instant equal to a change already has the new offset. With changes at 100 and 200, 100
    // selects entry 0. The early return above ensures there is an entry before it.
    const auto next = std::upper_bound(m_changes.begin(), m_changes.end(), utcSeconds);
    return m_offsets[m_kinds[static_cast<size_t>(next - m_changes.begin()) - 1]];
}

LocalTime TimeZone::At(int64_t utcSeconds) const {
    return ReadingAtOffset(utcSeconds, OffsetAt(utcSeconds));
}

LocalTime ReadingAtOffset(int64_t utcSeconds, int32_t offset) {
    const int64_t wall = utcSeconds + offset;
    // Flooring keeps the second of the day within 0 to 86399 before 1970 too: instant -1 at offset
    // 0 is day -1, second 86399, which reads 31 December 1969, 23:59:59.
    const int64_t days = FloorDiv(wall, SecondsPerDay);
    const int64_t second = wall - days * SecondsPerDay;
    // The civil date of a day since 1970, counted from March.
    const int64_t shifted = days + 719468;
    // The calendar repeats every 400 years, or 146097 days, so the rest of the sum works on a day
    // within one such era.
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    // Month index 0 is March, so 10 and 11 are January and February, which belong to the next
    // calendar year; the year below adds one for them.
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    LocalTime reading;
    reading.year = static_cast<uint16_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    reading.month = static_cast<uint16_t>(month);
    reading.day = static_cast<uint16_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    reading.dayOfWeek = static_cast<uint16_t>(((days + 4) % 7 + 7) % 7);
    reading.hour = static_cast<uint16_t>(second / 3600);
    reading.minute = static_cast<uint16_t>(second / 60 % 60);
    reading.second = static_cast<uint16_t>(second % 60);
    return reading;
}

} // namespace platform
