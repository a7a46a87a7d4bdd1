#include "store/schedule/WallClock.h"

namespace {

constexpr int64_t SecondsPerDay = 86400;
// The Gregorian calendar repeats itself, weekdays included, every 400 years.
constexpr int64_t DaysPerCycle = 146097;

int64_t FloorDiv(int64_t value, int64_t divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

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
