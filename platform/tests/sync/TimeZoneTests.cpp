// A zone read from the database by name against the C library's reading of
// the same zone under TZ: the file's changes, the rule after them (negative
// and past-midnight change times, southern and negative daylight saving,
// half- and quarter-hour offsets), and names that are no zone.
#include "platform/sync/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace {

class TzScope {
public:
    explicit TzScope(const std::string& zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TzScope() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

std::string Text(const platform::LocalTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d wd%d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.dayOfWeek);
    return text;
}

// Compares every `step` seconds from `from` to `to`, and on both sides of
// every change of offset the C library shows between two of them (found to
// the second): the first difference.
std::string FirstDifference(const std::string& name, int64_t from, int64_t to, int64_t step) {
    const auto zone = platform::TimeZone::Load(name);
    if (!zone)
        return name + ": not loaded";
    TzScope scope(name);
    auto differs = [&](int64_t t) {
        return Text(zone->At(t)) != Text(platform::LocalTimeAt(t)) ||
               zone->OffsetAt(t) != platform::UtcOffsetAt(t);
    };
    auto describe = [&](int64_t t) {
        return name + " at " + std::to_string(t) + ": " + Text(zone->At(t)) + " vs " +
               Text(platform::LocalTimeAt(t));
    };
    for (int64_t t = from; t < to; t += step) {
        if (differs(t))
            return describe(t);
        if (platform::UtcOffsetAt(t) == platform::UtcOffsetAt(t + step))
            continue;
        int64_t before = t, after = t + step;
        while (after - before > 1) {
            const int64_t middle = before + (after - before) / 2;
            (platform::UtcOffsetAt(middle) == platform::UtcOffsetAt(t) ? before : after) = middle;
        }
        for (int64_t near : {before, after}) {
            if (differs(near))
                return describe(near);
        }
    }
    return {};
}

constexpr int64_t Year1950 = -631152000;
constexpr int64_t Year2030 = 1893456000;
constexpr int64_t Year2120 = 4733510400;

TEST(TimeZone, ReadsAsTheCLibraryOnZonesOfEveryKind) {
    const char* const zones[] = {
        "Europe/Berlin",     "America/New_York",   "Australia/Lord_Howe", // half-hour saving
        "Asia/Kathmandu",    "Pacific/Chatham",    "Europe/Dublin",       // negative saving
        "America/Nuuk",      "Asia/Jerusalem",     "America/Santiago",    // -1, 26:00, 24:00
        "Antarctica/Troll",  "Australia/Sydney",   "America/Sao_Paulo",   // 2 h; south; ended
        "Africa/Casablanca", "Pacific/Kiritimati", "America/Havana",      // changes to 2087; +14
        "Etc/UTC",           "Etc/GMT+5",          "UTC",
    };
    for (const char* zone : zones) {
        // Two changes are never as close as 20 days.
        EXPECT_EQ(FirstDifference(zone, Year1950, Year2120, 20 * 86400 + 3 * 3600 + 60), "");
    }
}

TEST(TimeZone, EveryZoneOfTheDatabaseAgreesAfterItsLastChange) {
    const std::filesystem::path folder = "/usr/share/zoneinfo";
    if (!std::filesystem::exists(folder / "Europe/Berlin"))
        GTEST_SKIP() << "no time-zone database";
    int zones = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = file.path().lexically_relative(folder).string();
        // The database's own tables, and the leap-second and legacy copies.
        if (!file.is_regular_file() || name.find('.') != std::string::npos ||
            name.rfind("right/", 0) == 0 || name.rfind("posix/", 0) == 0 || name == "posixrules" ||
            name == "leapseconds" || name == "Factory")
            continue;
        if (!platform::TimeZone::Load(name))
            continue; // not a zone file (tables without a dot)
        ++zones;
        EXPECT_EQ(FirstDifference(name, Year2030, Year2120, 20 * 86400 + 3 * 3600 + 60), "");
    }
    EXPECT_GT(zones, 300);
}

TEST(TimeZone, RulesOnTheirOwn) {
    platform::TimeZone::Rule rule;
    ASSERT_TRUE(platform::TimeZone::ParseRule("<+0545>-5:45", rule));
    EXPECT_EQ(rule.standard, 5 * 3600 + 45 * 60);
    EXPECT_FALSE(rule.hasDaylight);
    ASSERT_TRUE(platform::TimeZone::ParseRule("CET-1CEST,M3.5.0,M10.5.0/3", rule));
    EXPECT_EQ(rule.daylight, 7200);
    // 2027-03-28 01:00 UTC is Berlin's change; a second before, it is winter.
    EXPECT_EQ(platform::TimeZone::RuleOffsetAt(rule, 1806195600), 7200);
    EXPECT_EQ(platform::TimeZone::RuleOffsetAt(rule, 1806195599), 3600);
    for (const char* bad : {"", "CE-1", "CET", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0",
                            "CET-1CEST,M3.5.0,M10.5.0/200", "<+05-5", "CET-1 "}) {
        EXPECT_FALSE(platform::TimeZone::ParseRule(bad, rule)) << bad;
    }
}

TEST(TimeZone, NamesOutsideTheDatabaseAreNoZone) {
    for (const char* name :
         {"", "Mars/Olympus_Mons", "../../etc/passwd", "/etc/localtime", "Europe/../Europe/Berlin",
          "Europe//Berlin", "Europe/", "Europe", "Europe/Berlin\n", "zone.tab"}) {
        EXPECT_EQ(platform::TimeZone::Load(name), nullptr) << name;
    }
}

TEST(TimeZone, ReadingsAtAFixedOffset) {
    // 1969-12-31 23:59:59 UTC, a Wednesday, seen from UTC-3 and UTC+5:45.
    EXPECT_EQ(Text(platform::ReadingAtOffset(-1, -3 * 3600)), "1969-12-31 20:59:59 wd3");
    EXPECT_EQ(Text(platform::ReadingAtOffset(-1, 20700)), "1970-01-01 05:44:59 wd4");
    EXPECT_EQ(Text(platform::ReadingAtOffset(951782400, 0)), "2000-02-29 00:00:00 wd2");
}

} // namespace
