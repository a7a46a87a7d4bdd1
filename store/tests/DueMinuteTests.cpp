// The due decision across the daylight-saving changes of 2027, minute by
// minute, against starts written down from the rule: a fixed time the clock
// skips runs right after the change, one it repeats runs once, and a
// wildcard in the minute or hour runs by the clock as it comes.
#include "platform/sync/TimeZone.h"
#include "store/schedule/DueMinute.h"
#include "store/schedule/NextStarts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

int64_t Utc(const char* text) {
    tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    return static_cast<int64_t>(timegm(&parts));
}

// "YYYY-MM-DD HH:MM+HH:MM": the zone's wall clock at `utc` with its offset.
std::string Reading(const ZoneClock& zone, int64_t utc) {
    const platform::LocalTime local = zone(utc);
    const int64_t offset = WallSeconds(local) - utc;
    const int64_t size = offset < 0 ? -offset : offset;
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u%c%02lld:%02lld", local.year,
                  local.month, local.day, local.hour, local.minute, offset < 0 ? '-' : '+',
                  static_cast<long long>(size / 3600), static_cast<long long>(size / 60 % 60));
    return text;
}

// Every day of every month: minutes and hours from lists, empty for `*`.
CCronEntry Daily(std::vector<unsigned> minutes, std::vector<unsigned> hours) {
    CCronEntry entry;
    auto fill = [](uint8_t* mask, const std::vector<unsigned>& elements, unsigned count) {
        for (unsigned k = 0; k < count; ++k) {
            bool set = elements.empty();
            for (unsigned e : elements)
                set = set || e == k;
            if (set)
                mask[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
        }
    };
    fill(entry.Minute, minutes, 60);
    fill(entry.Hour, hours, 24);
    fill(entry.DOM, {}, 31);
    fill(entry.Month, {}, 12);
    fill(entry.DOW, {}, 7);
    return entry;
}

// A zone at `before` seconds east of UTC until `change`, then at `after`:
// for jumps bigger than any zone's.
ZoneClock Jump(int64_t change, int32_t before, int32_t after) {
    return
        [=](int64_t utc) { return platform::ReadingAtOffset(utc, utc < change ? before : after); };
}

struct DueCase {
    const char* zone; // a name, or "jump+5" / "jump-5" for the made-up jumps
    const char* from; // UTC, the window's first minute
    const char* to;   // UTC, after its last
    std::vector<unsigned> minutes, hours;
    std::vector<std::string> starts;
};

const DueCase DueCases[] = {
    // Berlin goes from 02:00 to 03:00 on 28 March (01:00 UTC).
    {"Europe/Berlin",
     "2027-03-27 21:00",
     "2027-03-28 05:00",
     {30},
     {2},
     {"2027-03-28 03:00+02:00"}},
    {"Europe/Berlin", "2027-03-27 21:00", "2027-03-28 05:00", {0}, {3}, {"2027-03-28 03:00+02:00"}},
    {"Europe/Berlin",
     "2027-03-27 21:00",
     "2027-03-28 05:00",
     {30},
     {1},
     {"2027-03-28 01:30+01:00"}},
    {"Europe/Berlin",
     "2027-03-27 21:00",
     "2027-03-28 05:00",
     {0, 30},
     {2},
     {"2027-03-28 03:00+02:00"}},
    {"Europe/Berlin", "2027-03-27 21:00", "2027-03-28 05:00", {}, {2}, {}},
    {"Europe/Berlin",
     "2027-03-27 21:00",
     "2027-03-28 05:00",
     {30},
     {},
     {"2027-03-27 22:30+01:00", "2027-03-27 23:30+01:00", "2027-03-28 00:30+01:00",
      "2027-03-28 01:30+01:00", "2027-03-28 03:30+02:00", "2027-03-28 04:30+02:00",
      "2027-03-28 05:30+02:00", "2027-03-28 06:30+02:00"}},
    // Berlin goes from 03:00 back to 02:00 on 31 October (01:00 UTC).
    {"Europe/Berlin",
     "2027-10-30 21:00",
     "2027-10-31 05:00",
     {30},
     {2},
     {"2027-10-31 02:30+02:00"}},
    {"Europe/Berlin",
     "2027-10-30 21:00",
     "2027-10-31 05:00",
     {59},
     {2},
     {"2027-10-31 02:59+02:00"}},
    {"Europe/Berlin",
     "2027-10-30 21:00",
     "2027-10-31 05:00",
     {0, 30},
     {2},
     {"2027-10-31 02:00+02:00", "2027-10-31 02:30+02:00"}},
    {"Europe/Berlin",
     "2027-10-30 21:00",
     "2027-10-31 05:00",
     {30},
     {},
     {"2027-10-30 23:30+02:00", "2027-10-31 00:30+02:00", "2027-10-31 01:30+02:00",
      "2027-10-31 02:30+02:00", "2027-10-31 02:30+01:00", "2027-10-31 03:30+01:00",
      "2027-10-31 04:30+01:00", "2027-10-31 05:30+01:00"}},
    // New York goes from 02:00 to 03:00 on 14 March (07:00 UTC).
    {"America/New_York",
     "2027-03-14 03:00",
     "2027-03-14 11:00",
     {30},
     {2},
     {"2027-03-14 03:00-04:00"}},
    {"America/New_York",
     "2027-03-14 03:00",
     "2027-03-14 11:00",
     {0},
     {2},
     {"2027-03-14 03:00-04:00"}},
    {"America/New_York",
     "2027-03-14 03:00",
     "2027-03-14 11:00",
     {15},
     {},
     {"2027-03-13 22:15-05:00", "2027-03-13 23:15-05:00", "2027-03-14 00:15-05:00",
      "2027-03-14 01:15-05:00", "2027-03-14 03:15-04:00", "2027-03-14 04:15-04:00",
      "2027-03-14 05:15-04:00", "2027-03-14 06:15-04:00"}},
    // New York goes from 02:00 back to 01:00 on 7 November (06:00 UTC).
    {"America/New_York",
     "2027-11-07 02:00",
     "2027-11-07 10:00",
     {30},
     {1},
     {"2027-11-07 01:30-04:00"}},
    {"America/New_York",
     "2027-11-07 02:00",
     "2027-11-07 10:00",
     {30},
     {2},
     {"2027-11-07 02:30-05:00"}},
    {"America/New_York",
     "2027-11-07 02:00",
     "2027-11-07 10:00",
     {0, 20, 40},
     {1},
     {"2027-11-07 01:00-04:00", "2027-11-07 01:20-04:00", "2027-11-07 01:40-04:00"}},
    {"America/New_York",
     "2027-11-07 02:00",
     "2027-11-07 10:00",
     {0},
     {},
     {"2027-11-06 22:00-04:00", "2027-11-06 23:00-04:00", "2027-11-07 00:00-04:00",
      "2027-11-07 01:00-04:00", "2027-11-07 01:00-05:00", "2027-11-07 02:00-05:00",
      "2027-11-07 03:00-05:00", "2027-11-07 04:00-05:00"}},
    // Lord Howe goes from 02:00 back to 01:30 on 4 April (15:00 UTC the day before).
    {"Australia/Lord_Howe",
     "2027-04-03 11:00",
     "2027-04-03 19:00",
     {45},
     {1},
     {"2027-04-04 01:45+11:00"}},
    {"Australia/Lord_Howe",
     "2027-04-03 11:00",
     "2027-04-03 19:00",
     {15},
     {1},
     {"2027-04-04 01:15+11:00"}},
    {"Australia/Lord_Howe",
     "2027-04-03 11:00",
     "2027-04-03 19:00",
     {45},
     {},
     {"2027-04-03 22:45+11:00", "2027-04-03 23:45+11:00", "2027-04-04 00:45+11:00",
      "2027-04-04 01:45+11:00", "2027-04-04 01:45+10:30", "2027-04-04 02:45+10:30",
      "2027-04-04 03:45+10:30", "2027-04-04 04:45+10:30"}},
    // Lord Howe goes from 02:00 to 02:30 on 3 October (15:30 UTC the day before).
    {"Australia/Lord_Howe",
     "2027-10-02 11:30",
     "2027-10-02 19:30",
     {15},
     {2},
     {"2027-10-03 02:30+11:00"}},
    {"Australia/Lord_Howe",
     "2027-10-02 11:30",
     "2027-10-02 19:30",
     {45},
     {2},
     {"2027-10-03 02:45+11:00"}},
    {"Australia/Lord_Howe",
     "2027-10-02 11:30",
     "2027-10-02 19:30",
     {15},
     {},
     {"2027-10-02 22:15+10:30", "2027-10-02 23:15+10:30", "2027-10-03 00:15+10:30",
      "2027-10-03 01:15+10:30", "2027-10-03 03:15+11:00", "2027-10-03 04:15+11:00",
      "2027-10-03 05:15+11:00", "2027-10-03 06:15+11:00"}},
    // Five hours at once (a clock set by hand): readings as they come.
    {"jump+5", "2027-06-01 00:00", "2027-06-01 03:00", {30}, {2}, {}},
    {"jump-5",
     "2027-05-31 20:00",
     "2027-06-01 08:00",
     {30},
     {2},
     {"2027-06-01 02:30+05:00", "2027-06-01 02:30+00:00"}},
};

ZoneClock ZoneOf(const std::string& name) {
    const int64_t change = Utc("2027-06-01 01:00");
    if (name == "jump+5")
        return Jump(change, 0, 5 * 3600);
    if (name == "jump-5")
        return Jump(change, 5 * 3600, 0);
    return NamedZone(std::u16string(name.begin(), name.end()));
}

TEST(IsEntryDueIn, MinuteByMinuteAcrossTheChangesOf2027) {
    for (const DueCase& c : DueCases) {
        const ZoneClock zone = ZoneOf(c.zone);
        ASSERT_TRUE(zone) << c.zone << " is not in the zone database";
        const CCronEntry entry = Daily(c.minutes, c.hours);
        SCOPED_TRACE(std::string(c.zone) + " from " + c.from + ", case " +
                     std::to_string(&c - DueCases));
        std::vector<std::string> due;
        for (int64_t t = Utc(c.from); t < Utc(c.to); t += 60) {
            if (IsEntryDueIn(entry, ReadMinute(t, zone)))
                due.push_back(Reading(zone, t));
        }
        EXPECT_EQ(due, c.starts) << "the service's minutes";
        // The preview walks days, not minutes, and must come to the same.
        std::vector<std::string> next;
        for (int64_t t : NextEntryStarts(entry, Utc(c.from), 20, zone)) {
            if (t < Utc(c.to))
                next.push_back(Reading(zone, t));
        }
        EXPECT_EQ(next, c.starts) << "the next starts";
    }
}

TEST(IsEntryDueIn, FixedTimesAreThoseWithoutAWildcard) {
    EXPECT_TRUE(IsAtFixedTimes(Daily({30}, {2})));
    EXPECT_TRUE(IsAtFixedTimes(Daily({0, 30}, {2, 14})));
    EXPECT_FALSE(IsAtFixedTimes(Daily({}, {2})));
    EXPECT_FALSE(IsAtFixedTimes(Daily({30}, {})));
}

TEST(EntryZone, AnEntrysZoneOverridesTheComputersAndAnUnknownOneNeverRuns) {
    CCronEntry entry = Daily({0}, {12});
    const ZoneClock utc = Jump(0, 0, 0);
    entry.SetTimeZone(u"Asia/Kathmandu"); // +05:45
    std::vector<int64_t> starts = NextEntryStarts(entry, Utc("2027-06-01 00:00"), 1, utc);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], Utc("2027-06-01 06:15"));
    DueClock clock(utc);
    EXPECT_TRUE(clock.IsDue(entry, Utc("2027-06-01 06:15") + 30));
    EXPECT_FALSE(clock.IsDue(entry, Utc("2027-06-01 12:00")));

    entry.SetTimeZone(u"Nowhere/Atlantis");
    EXPECT_FALSE(EntryZone(entry, utc));
    EXPECT_TRUE(NextEntryStarts(entry, Utc("2027-06-01 00:00"), 1, utc).empty());
    EXPECT_FALSE(clock.IsDue(entry, Utc("2027-06-01 12:00")));
}

TEST(IsEntryDueIn, AnAtStartupEntryIsNeverDueByItsMasks) {
    CCronEntry entry = Daily({}, {});
    entry.SetAtStartup(1);
    EXPECT_FALSE(IsEntryDueIn(entry, ReadMinute(Utc("2027-06-01 00:00"), Jump(0, 0, 0))));
    EXPECT_TRUE(NextEntryStarts(entry, Utc("2027-06-01 00:00"), 1, Jump(0, 0, 0)).empty());
}

} // namespace
