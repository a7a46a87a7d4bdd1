/*
 * Checks the walk that finds an entry's next starts, first against starts written out by hand for
 * Berlin and then against the due test asked at each minute of 2027 in three zones. Schedules are
 * given as lists and turned into masks by EntryOf, while Utc and Wall turn readable times into
 * instants, so that plain numbers are compared. platform::LocalTimeAt is passed without a zone, so
 * a ZoneScope has to be in force before it is used.
 */
#include "store/schedule/DueMinute.h"
#include "store/schedule/NextStarts.h"
#include "store/schedule/ScheduleMatch.h"
#include "store/tests/support/ZoneScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// "YYYY-MM-DD HH:MM" of UTC, as an instant.
int64_t Utc(const char* text) {
    // Zeroed first because strptime sets only the fields in its format, which has no seconds.
    // timegm reads the fields as UTC, whatever zone is in force.
    tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    return static_cast<int64_t>(timegm(&parts));
}

// "YYYY-MM-DD HH:MM+HH" of a wall clock at that offset, as an instant.
int64_t Wall(const std::string& text) {
    // The date has hyphens too, so the last sign is the one that starts the offset. "2027-03-28
    // 03:00+02" splits into 03:00 and +2 hours, which gives 01:00 UTC. Offsets here are whole
    // hours.
    const size_t sign = text.find_last_of("+-");
    const int64_t offset = std::stoi(text.substr(sign)) * 3600;
    return Utc(text.substr(0, sign).c_str()) - offset;
}

// Bits are only added, so a mask can be built up in several calls. Element 30 is bit 6 of byte 3,
// the value 0x40.
void SetBits(uint8_t* mask, std::initializer_list<unsigned> elements) {
    for (unsigned k : elements)
        mask[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
}

// Both ends are included.
void SetRange(uint8_t* mask, unsigned first, unsigned last) {
    for (unsigned k = first; k <= last; ++k)
        SetBits(mask, {k});
}

// An entry from lists of elements; an empty list is a whole mask.
struct Schedule {
    std::vector<unsigned> minutes, hours, days, months, weekdays;
};

CCronEntry EntryOf(const Schedule& s) {
    CCronEntry entry;
    // An empty list sets elements 0 to count - 1; for minutes that is seven full bytes and 0x0F in
    // the last. A mask without any bit therefore cannot be written as a list and has to be cleared
    // by hand.
    auto fill = [](uint8_t* mask, const std::vector<unsigned>& elements, unsigned count) {
        if (elements.empty())
            SetRange(mask, 0, count - 1);
        for (unsigned k : elements)
            SetBits(mask, {k});
    };
    fill(entry.Minute, s.minutes, 60);
    fill(entry.Hour, s.hours, 24);
    fill(entry.DOM, s.days, 31);
    fill(entry.Month, s.months, 12);
    fill(entry.DOW, s.weekdays, 7);
    return entry;
}

// Weekdays and months are mask elements counted from 0, so a bare 0 in a month list is January.
constexpr unsigned Sunday = 0, Friday = 5;
constexpr unsigned Feb = 1, Mar = 2, Apr = 3, Oct = 9;
// Day d of the month is element d - 1.
constexpr unsigned Day(unsigned d) {
    return d - 1;
}

struct StartsCase {
    const char* name;
    Schedule schedule;
    const char* from;                // UTC
    std::vector<std::string> starts; // Berlin wall clock with its offset
    int seconds = 0;                 // added to `from`
};

// The rows list the first five starts, or none where there is no such day. In the row for both
// passes, 00:58 UTC is 02:58 at +02; two minutes later the clock falls back, so 02:00 at +01
// follows 02:59. In the row with 30 seconds, the search begins at 12:00:30, so 12:00 is past and
// 12:01 comes first.
const StartsCase StartsCases[] = {
    {"the 31st skips the short months",
     {{0}, {12}, {Day(31)}, {}, {}},
     "2027-01-15 00:00",
     {"2027-01-31 12:00+01", "2027-03-31 12:00+02", "2027-05-31 12:00+02", "2027-07-31 12:00+02",
      "2027-08-31 12:00+02"}},
    {"29 February only in leap years",
     {{0}, {0}, {Day(29)}, {Feb}, {}},
     "2027-01-01 00:00",
     {"2028-02-29 00:00+01", "2032-02-29 00:00+01", "2036-02-29 00:00+01", "2040-02-29 00:00+01",
      "2044-02-29 00:00+01"}},
    {"both day masks must match: Friday the 13th",
     {{0}, {9}, {Day(13)}, {}, {Friday}},
     "2026-01-01 00:00",
     {"2026-02-13 09:00+01", "2026-03-13 09:00+01", "2026-11-13 09:00+01", "2027-08-13 09:00+02",
      "2028-10-13 09:00+02"}},
    {"a time the clock skips in spring runs right after the change",
     {{30}, {2}, {}, {}, {}},
     "2027-03-27 00:00",
     {"2027-03-27 02:30+01", "2027-03-28 03:00+02", "2027-03-29 02:30+02", "2027-03-30 02:30+02",
      "2027-03-31 02:30+02"}},
    {"a time the clock repeats in autumn runs once",
     {{30}, {2}, {}, {}, {}},
     "2027-10-30 12:00",
     {"2027-10-31 02:30+02", "2027-11-01 02:30+01", "2027-11-02 02:30+01", "2027-11-03 02:30+01",
      "2027-11-04 02:30+01"}},
    {"several fixed times in the repeated hour run once each",
     {{15, 45}, {2}, {}, {}, {}},
     "2027-10-30 12:00",
     {"2027-10-31 02:15+02", "2027-10-31 02:45+02", "2027-11-01 02:15+01", "2027-11-01 02:45+01",
      "2027-11-02 02:15+01"}},
    {"every minute of the repeated hour runs in both passes",
     {{}, {2}, {Day(31)}, {Oct}, {}},
     "2027-10-31 00:58",
     {"2027-10-31 02:58+02", "2027-10-31 02:59+02", "2027-10-31 02:00+01", "2027-10-31 02:01+01",
      "2027-10-31 02:02+01"}},
    {"a minute under way has started already",
     {{}, {}, {}, {}, {}},
     "2027-06-01 10:00",
     {"2027-06-01 12:01+02", "2027-06-01 12:02+02", "2027-06-01 12:03+02", "2027-06-01 12:04+02",
      "2027-06-01 12:05+02"},
     30},
    {"over the year's end",
     {{0}, {0}, {Day(1)}, {0}, {}},
     "2026-12-31 22:59",
     {"2027-01-01 00:00+01", "2028-01-01 00:00+01", "2029-01-01 00:00+01", "2030-01-01 00:00+01",
      "2031-01-01 00:00+01"}},
    {"31 February is never", {{0}, {0}, {Day(31)}, {Feb}, {}}, "2027-01-01 00:00", {}},
    {"the 30th of February or April is in April",
     {{0}, {0}, {Day(30)}, {Feb, Apr}, {}},
     "2027-01-01 00:00",
     {"2027-04-30 00:00+02", "2028-04-30 00:00+02", "2029-04-30 00:00+02", "2030-04-30 00:00+02",
      "2031-04-30 00:00+02"}},
    {"the last Sunday of March at 02:30 runs at 03:00",
     {{30}, {2}, {Day(25), Day(26), Day(27), Day(28), Day(29), Day(30), Day(31)}, {Mar}, {Sunday}},
     "2027-01-01 00:00",
     {"2027-03-28 03:00+02", "2028-03-26 03:00+02", "2029-03-25 03:00+02", "2030-03-31 03:00+02",
      "2031-03-30 03:00+02"}},
};

TEST(NextEntryStarts, TableOfSchedulesInBerlin) {
    ZoneScope zone("Europe/Berlin");
    for (const StartsCase& c : StartsCases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> expected;
        for (const std::string& start : c.starts)
            expected.push_back(Wall(start));
        // Five are asked for, as many as a full row holds. For 31 February the search has to give
        // up and return an empty list.
        EXPECT_EQ(
            NextEntryStarts(EntryOf(c.schedule), Utc(c.from) + c.seconds, 5, platform::LocalTimeAt),
            expected);
    }
}

TEST(NextEntryStarts, AStartAtTheVeryMomentCountsAndFewerCanBeAskedFor) {
    ZoneScope zone("Europe/Berlin");
    const CCronEntry entry = EntryOf({{0}, {}, {}, {}, {}});
    const int64_t from = Wall("2027-06-01 12:00+02");
    // The moment asked about is itself a start and comes first; the next is an hour later, as only
    // the minute is fixed.
    EXPECT_EQ(NextEntryStarts(entry, from, 2, platform::LocalTimeAt),
              (std::vector<int64_t>{from, from + 3600}));
    EXPECT_TRUE(NextEntryStarts(entry, from, 0, platform::LocalTimeAt).empty());
}

TEST(NextEntryStarts, AnEmptyMaskIsNever) {
    ZoneScope zone("Europe/Berlin");
    // One mask is cleared at a time while the other four stay full, so the empty one alone must
    // rule out all starts.
    for (int mask = 0; mask < 5; ++mask) {
        CCronEntry entry = EntryOf({});
        uint8_t* masks[] = {entry.Minute, entry.Hour, entry.DOM, entry.Month, entry.DOW};
        // Sizes in bytes, in the same order as the pointers above.
        const size_t sizes[] = {8, 3, 4, 2, 1};
        std::fill(masks[mask], masks[mask] + sizes[mask], 0);
        EXPECT_TRUE(
            NextEntryStarts(entry, Utc("2027-01-01 00:00"), 5, platform::LocalTimeAt).empty())
            << mask;
    }
}

// The starts the service's own due test gives when it is asked at every
// minute of a year, against the starts drawn from the next-start walk,
// five at a time.
TEST(NextEntryStarts, AgreesWithTheDueTestMinuteByMinuteOverAYear) {
    const Schedule schedules[] = {
        {{0, 15, 30, 45}, {1, 2, 3}, {}, {}, {}},
        {{30}, {2}, {Day(13)}, {}, {Friday}},
        {{}, {2}, {}, {Mar, Oct}, {Sunday}},
        {{0}, {12}, {Day(29), Day(30), Day(31)}, {}, {}},
        {{0, 30}, {}, {}, {}, {}},
        {{15}, {1, 2}, {}, {}, {}},
    };
    // Lord Howe moves its clock by half an hour.
    for (const char* name : {"Europe/Berlin", "Australia/Lord_Howe", "America/New_York"}) {
        ZoneScope zone(name);
        const int64_t begin = Utc("2027-01-01 00:00");
        const int64_t end = Utc("2028-01-01 00:00");
        for (const Schedule& schedule : schedules) {
            const CCronEntry entry = EntryOf(schedule);
            std::vector<int64_t> due;
            // 525600 minutes for the year, so both clock changes of each zone are crossed without
            // being named.
            for (int64_t t = begin; t < end; t += 60) {
                if (IsEntryDueIn(entry, ReadMinute(t, platform::LocalTimeAt)))
                    due.push_back(t);
            }
            std::vector<int64_t> walked;
            for (int64_t from = begin; from < end;) {
                const std::vector<int64_t> next =
                    NextEntryStarts(entry, from, 5, platform::LocalTimeAt);
                // Besides being a failure in itself, an empty list would leave next.back() below
                // without an element.
                ASSERT_FALSE(next.empty());
                // The last batch may run past the end of the year, where the due test was not
                // asked.
                for (int64_t t : next) {
                    if (t < end)
                        walked.push_back(t);
                }
                // A start at `from` itself counts, so the walk goes on one second later; otherwise
                // the last start would come again. A start in the following minute is still found.
                from = next.back() + 1;
            }
            // Two empty lists would agree and prove nothing.
            ASSERT_FALSE(due.empty());
            EXPECT_EQ(walked, due) << name << " " << &schedule - schedules;
        }
    }
}

} // namespace
