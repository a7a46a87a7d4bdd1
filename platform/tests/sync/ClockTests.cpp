/*
 * Tests the local clock, its replaceable time source, the steady clock and the time zone queries.
 * Both the source and TZ belong to the whole process, so a test that changes one has to put it
 * back before the next test runs. ZoneScope does that for TZ, and the tests with a source clear it
 * by setting an empty one.
 */
#include "platform/sync/Clock.h"
#include "platform/sync/Sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <unistd.h>

using namespace platform;

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied into a string, since setenv below may invalidate the pointer that getenv
            // returned.
            m_old = old;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed variable.
        tzset();
    }
    ~ZoneScope() {
        if (m_old) {
            setenv("TZ", m_old->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty text.
    std::optional<std::string> m_old;
};

LocalTime Fixed(uint16_t hour, uint16_t minute, uint16_t second) {
    LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 31;
    // 31 March 2024 was a Sunday, day 0.
    t.dayOfWeek = 0;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

TEST(Clock, SourceReplacesTheClockUntilCleared) {
    int calls = 0;
    SetLocalTimeSource([&] {
        ++calls;
        return Fixed(10, 30, 40);
    });
    LocalTime t = GetLocalTime();
    GetLocalTime();
    // Cleared before calls goes out of scope, because the source holds a reference to it.
    SetLocalTimeSource({});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 30);
    EXPECT_EQ(t.second, 40);

    // Restored: the real clock, which is not in 2024 any more.
    EXPECT_GT(GetLocalTime().year, 2024);
    // Still 2, so the reading after the reset did not ask the old source.
    EXPECT_EQ(calls, 2);
}

TEST(Clock, SourceIsProcessWide) {
    SetLocalTimeSource([] { return Fixed(23, 59, 59); });
    LocalTime seen;
    auto worker = Thread::Start([&] {
        seen = GetLocalTime();
        return 0u;
    });
    // The worker writes to seen by reference, so it has to end before seen is read or the source
    // is cleared.
    WaitForObject(*worker, Infinite);
    SetLocalTimeSource({});
    EXPECT_EQ(seen.hour, 23);
    EXPECT_EQ(seen.second, 59);
}

struct ZoneCase {
    const char* zone;
    // The sign is the reverse of the one in a POSIX TZ text: "JST-9" lies nine hours east and
    // gives 540, "EST5" gives -300.
    int offsetMinutes; // east of UTC
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.zone;
}

class RealClockZones : public testing::TestWithParam<ZoneCase> {};

TEST_P(RealClockZones, FollowsTz) {
    ZoneScope zone(GetParam().zone);
    // Retried when a minute boundary falls between the two readings.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t now = time(nullptr);
        const LocalTime local = GetLocalTime();
        tm utc{};
        gmtime_r(&now, &utc);
        const int minutesOfDay = utc.tm_hour * 60 + utc.tm_min;
        // The remainder of a negative number is negative in C++, hence the added 1440. For EST5 at
        // 02:00 UTC, 120 - 300 = -180 becomes 1260, which is 21:00 the day before.
        const int expected = ((minutesOfDay + GetParam().offsetMinutes) % 1440 + 1440) % 1440;
        // Minutes can differ only by bad luck in timing or by a wrong zone; three misses in a row
        // are taken as the latter.
        if (local.hour * 60 + local.minute != expected) {
            continue;
        }
        tm parts{};
        // The date is compared with the C library's own conversion, since the local day may differ
        // from the UTC day.
        localtime_r(&now, &parts);
        EXPECT_EQ(local.year, parts.tm_year + 1900);
        EXPECT_EQ(local.month, parts.tm_mon + 1);
        EXPECT_EQ(local.day, parts.tm_mday);
        EXPECT_EQ(local.dayOfWeek, parts.tm_wday);
        EXPECT_LT(local.second, 60);
        EXPECT_LT(local.millisecond, 1000);
        return;
    }
    ADD_FAILURE() << "local time does not follow TZ=" << GetParam().zone;
}

INSTANTIATE_TEST_SUITE_P(Zones, RealClockZones,
                         testing::Values(ZoneCase{"UTC0", 0}, ZoneCase{"JST-9", 540},
                                         ZoneCase{"EST5", -300}, ZoneCase{"NPT-5:45", 345}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Clock, SteadyMillisecondsAdvanceWithSleep) {
    const uint64_t start = SteadyMilliseconds();
    platform::Sleep(20);
    const uint64_t end = SteadyMilliseconds();
    EXPECT_GE(end - start, 20u);
    // The upper limit is wide so that a busy machine does not fail the test, yet a wrong unit
    // would.
    EXPECT_LT(end - start, 10000u);
}

// The zone's name as the service tells it: TZ's in any of its spellings of
// a name, a rule as it stands, else the zone /etc/localtime links to.
TEST(Clock, ZoneNameComesFromTzElseFromTheSystemsLink) {
    const struct {
        const char* tz;
        const char* name;
    } cases[] = {{"Europe/Berlin", "Europe/Berlin"},
                 {":Asia/Kathmandu", "Asia/Kathmandu"},
                 {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
                 {":/usr/share/zoneinfo/Australia/Lord_Howe", "Australia/Lord_Howe"},
                 {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"}};
    for (const auto& c : cases) {
        ZoneScope zone(c.tz);
        EXPECT_EQ(LocalZoneName(), c.name) << c.tz;
    }
    // Here only to put TZ back at the end; the next line removes the variable for the check of the
    // link.
    ZoneScope keep("UTC");
    unsetenv("TZ");
    char target[4096];
    const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
    // readlink fails where /etc/localtime is missing or is a plain file, and the check is then
    // left out.
    if (length > 0) {
        const std::string path(target, static_cast<size_t>(length));
        const size_t at = path.rfind("zoneinfo/");
        // 9 is the length of "zoneinfo/". In "/usr/share/zoneinfo/Europe/Berlin" it is found at
        // 11, and the text from 20 on is "Europe/Berlin".
        EXPECT_EQ(LocalZoneName(), at == std::string::npos ? path : path.substr(at + 9));
    }
}

TEST(Clock, UtcOffsetIsTheZonesAtThatInstant) {
    ZoneScope zone("Europe/Berlin");
    EXPECT_EQ(UtcOffsetAt(1767225600), 3600); // 2026-01-01, winter
    EXPECT_EQ(UtcOffsetAt(1782864000), 7200); // 2026-07-01, summer
    // The scopes end in reverse order: this one puts Berlin back, then the first restores the
    // value from before the test.
    ZoneScope far("Asia/Kathmandu");
    EXPECT_EQ(UtcOffsetAt(1767225600), 5 * 3600 + 45 * 60);
}

} // namespace
