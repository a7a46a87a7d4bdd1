#include "store/schedule/ScheduleMatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <string>

namespace {

void SetBits(uint8_t* mask, std::initializer_list<unsigned> elements) {
    for (unsigned k : elements) {
        mask[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
    }
}

void SetAll(uint8_t* mask, unsigned count) {
    for (unsigned k = 0; k < count; ++k) {
        SetBits(mask, {k});
    }
}

// An entry whose masks admit everything, to be narrowed by each case.
CCronEntry EveryMinute() {
    CCronEntry entry;
    SetAll(entry.Month, 12);
    SetAll(entry.DOW, 7);
    SetAll(entry.DOM, 31);
    SetAll(entry.Hour, 24);
    SetAll(entry.Minute, 60);
    return entry;
}

platform::LocalTime At(int year, int month, int day, int dayOfWeek, int hour, int minute,
                       int second = 0) {
    platform::LocalTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.dayOfWeek = static_cast<uint16_t>(dayOfWeek);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    return t;
}

struct MaskCase {
    const char* name;
    void (*narrow)(CCronEntry&);
    platform::LocalTime when;
    bool due;
};

void OnlyAugust(CCronEntry& e) {
    e.Month[0] = 0x80;
    e.Month[1] = 0;
}
void OnlySeptember(CCronEntry& e) {
    e.Month[0] = 0;
    e.Month[1] = 0x01;
}
void OnlyDecember(CCronEntry& e) {
    e.Month[0] = 0;
    e.Month[1] = 0x08;
}
void NoMonth(CCronEntry& e) {
    e.Month[0] = e.Month[1] = 0;
}
void OnlyDay(CCronEntry& e, unsigned day) {
    for (auto& b : e.DOM) {
        b = 0;
    }
    SetBits(e.DOM, {day - 1});
}
void OnlyDay8(CCronEntry& e) {
    OnlyDay(e, 8);
}
void OnlyDay16(CCronEntry& e) {
    OnlyDay(e, 16);
}
void OnlyDay24(CCronEntry& e) {
    OnlyDay(e, 24);
}
void OnlyDay31(CCronEntry& e) {
    OnlyDay(e, 31);
}
void OnlySunday(CCronEntry& e) {
    e.DOW[0] = 0x01;
}
void OnlySaturday(CCronEntry& e) {
    e.DOW[0] = 0x40;
}
// Bit 7 of the day-of-week byte stands for no day and is never tested.
void OnlyDowBit7(CCronEntry& e) {
    e.DOW[0] = 0x80;
}
void FirstMinuteOnly(CCronEntry& e) {
    for (auto& b : e.Minute) {
        b = 0;
    }
    e.Minute[0] = 0x01;
}
void OnlyHour23Minute59(CCronEntry& e) {
    for (auto& b : e.Hour) {
        b = 0;
    }
    for (auto& b : e.Minute) {
        b = 0;
    }
    e.Hour[2] = 0x80;
    e.Minute[7] = 0x08;
}
// Friday the 13th: both day masks must match.
void Friday13th(CCronEntry& e) {
    e.DOW[0] = 0x20;
    OnlyDay(e, 13);
}
void Nothing(CCronEntry&) {}

// 2026-08-07 is a Friday, 2026-11-13 a Friday, 2026-12-13 a Sunday.
const MaskCase kMaskCases[] = {
    {"everything set is due any minute", Nothing, At(2026, 5, 17, 0, 13, 37), true},
    {"everything set is due at midnight of Dec 31", Nothing, At(2026, 12, 31, 4, 0, 0), true},
    {"August is month bit 7", OnlyAugust, At(2026, 8, 7, 5, 10, 0), true},
    {"August mask refuses July", OnlyAugust, At(2026, 7, 7, 2, 10, 0), false},
    {"September is month bit 8", OnlySeptember, At(2026, 9, 7, 1, 10, 0), true},
    {"September mask refuses August", OnlySeptember, At(2026, 8, 7, 5, 10, 0), false},
    {"December is month bit 11", OnlyDecember, At(2026, 12, 7, 1, 10, 0), true},
    {"empty month mask is never due", NoMonth, At(2026, 1, 1, 4, 0, 0), false},
    {"day 8 is bit 7", OnlyDay8, At(2026, 3, 8, 0, 10, 0), true},
    {"day 8 mask refuses day 9", OnlyDay8, At(2026, 3, 9, 1, 10, 0), false},
    {"day 16 is bit 15", OnlyDay16, At(2026, 3, 16, 1, 10, 0), true},
    {"day 24 is bit 23", OnlyDay24, At(2026, 3, 24, 2, 10, 0), true},
    {"day 31 is bit 30", OnlyDay31, At(2026, 3, 31, 2, 10, 0), true},
    {"day 31 mask refuses day 30", OnlyDay31, At(2026, 3, 30, 1, 10, 0), false},
    {"Sunday is weekday bit 0", OnlySunday, At(2026, 12, 13, 0, 10, 0), true},
    {"Sunday mask refuses Monday", OnlySunday, At(2026, 12, 14, 1, 10, 0), false},
    {"Saturday is weekday bit 6", OnlySaturday, At(2026, 12, 12, 6, 10, 0), true},
    {"weekday bit 7 matches no day", OnlyDowBit7, At(2026, 12, 12, 6, 10, 0), false},
    {"first minute of the hour", FirstMinuteOnly, At(2026, 4, 1, 3, 9, 0), true},
    {"minute 1 is not the first minute", FirstMinuteOnly, At(2026, 4, 1, 3, 9, 1), false},
    {"hour 23 minute 59", OnlyHour23Minute59, At(2026, 4, 1, 3, 23, 59), true},
    {"hour 22 minute 59 is not hour 23", OnlyHour23Minute59, At(2026, 4, 1, 3, 22, 59), false},
    {"hour 23 minute 58 is not minute 59", OnlyHour23Minute59, At(2026, 4, 1, 3, 23, 58), false},
    {"Friday the 13th", Friday13th, At(2026, 11, 13, 5, 8, 0), true},
    {"a 13th that is a Sunday is not enough", Friday13th, At(2026, 12, 13, 0, 8, 0), false},
    {"a Friday that is the 7th is not enough", Friday13th, At(2026, 8, 7, 5, 8, 0), false},
};

TEST(IsEntryDueAt, FollowsEachMaskBitByBit) {
    for (const auto& c : kMaskCases) {
        CCronEntry entry = EveryMinute();
        c.narrow(entry);
        EXPECT_EQ(IsEntryDueAt(entry, c.when), c.due) << c.name;
    }
}

TEST(IsEntryDueAt, SecondsDoNotMatter) {
    CCronEntry entry = EveryMinute();
    FirstMinuteOnly(entry);
    for (int second : {0, 1, 30, 59}) {
        EXPECT_TRUE(IsEntryDueAt(entry, At(2026, 4, 1, 3, 9, 0, second))) << second;
    }
}

TEST(IsEntryDueAt, OutOfRangeReadingsAreNeverDue) {
    CCronEntry entry = EveryMinute();
    SetAll(entry.DOW, 8);
    SetAll(entry.DOM, 32);
    SetAll(entry.Month, 16);
    SetAll(entry.Minute, 64);
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 0, 1, 4, 0, 0)));
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 17, 1, 4, 0, 0)));
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 1, 0, 4, 0, 0)));
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 1, 33, 4, 0, 0)));
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 1, 1, 7, 0, 0)));
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 1, 1, 4, 24, 0)));
    EXPECT_FALSE(IsEntryDueAt(entry, At(2026, 1, 1, 4, 0, 64)));
}

// The one reading of the clock goes through the layer's injectable source.
TEST(IsEntryDue, ReadsTheLocalClock) {
    CCronEntry entry = EveryMinute();
    OnlyHour23Minute59(entry);
    platform::LocalTime now = At(2026, 4, 1, 3, 23, 59, 30);
    int readings = 0;
    platform::SetLocalTimeSource([&] {
        ++readings;
        return now;
    });
    EXPECT_TRUE(IsEntryDue(entry));
    now.minute = 58;
    EXPECT_FALSE(IsEntryDue(entry));
    platform::SetLocalTimeSource({});
    EXPECT_EQ(readings, 2);
}

// Local time governs. The service tests each minute's local reading once, so
// over a night in which the clock changes, an entry is due once for every
// time its wall-clock minute occurs: twice when the clock is set back, never
// when it jumps past. The readings come from the C library's own time zone
// rules for Berlin, minute by minute of real time.
class DaylightSaving : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        m_hadTz = old != nullptr;
        if (m_hadTz) {
            m_oldTz = old;
        }
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (m_hadTz) {
            setenv("TZ", m_oldTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // How often the entry is due over the minutes [from, from + minutes).
    static int CountDue(const CCronEntry& entry, std::time_t from, int minutes) {
        int due = 0;
        for (int i = 0; i < minutes; ++i) {
            std::time_t t = from + 60 * i;
            std::tm local{};
            localtime_r(&t, &local);
            platform::LocalTime now = At(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                         local.tm_wday, local.tm_hour, local.tm_min);
            due += IsEntryDueAt(entry, now) ? 1 : 0;
        }
        return due;
    }

    static CCronEntry At0230() {
        CCronEntry entry = EveryMinute();
        for (auto& b : entry.Hour) {
            b = 0;
        }
        for (auto& b : entry.Minute) {
            b = 0;
        }
        SetBits(entry.Hour, {2});
        SetBits(entry.Minute, {30});
        return entry;
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

// Berlin sets its clocks back at 01:00 UTC on 2026-10-25 (03:00 summer time
// becomes 02:00 winter time) and forward at 01:00 UTC on 2026-03-29.
constexpr std::time_t kFallBackNightStart = 1792879200; // 2026-10-24 22:00 UTC
constexpr std::time_t kSpringNightStart = 1774735200;   // 2026-03-28 22:00 UTC
constexpr std::time_t kOrdinaryNightStart = 1775340000; // 2026-04-04 22:00 UTC

TEST_F(DaylightSaving, RepeatedHourIsTestedAgain) {
    EXPECT_EQ(CountDue(At0230(), kFallBackNightStart, 8 * 60), 2);
}

TEST_F(DaylightSaving, SkippedHourIsNeverTested) {
    EXPECT_EQ(CountDue(At0230(), kSpringNightStart, 8 * 60), 0);
}

TEST_F(DaylightSaving, OrdinaryNightRunsOnce) {
    EXPECT_EQ(CountDue(At0230(), kOrdinaryNightStart, 8 * 60), 1);
}

TEST_F(DaylightSaving, EveryMinuteEntryFollowsTheWallClock) {
    // 480 real minutes; the repeated hour adds 60 wall-clock minutes that are
    // all tested, and the skipped hour removes none of the real minutes.
    EXPECT_EQ(CountDue(EveryMinute(), kFallBackNightStart, 8 * 60), 8 * 60);
    EXPECT_EQ(CountDue(EveryMinute(), kSpringNightStart, 8 * 60), 8 * 60);
}

} // namespace
