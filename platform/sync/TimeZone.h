#pragma once

#include "platform/sync/Clock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A zone of this computer's time-zone database by its name, read once from
// its file (TZDIR's folder, else /usr/share/zoneinfo), so that a program can
// tell the wall clock of a zone other than its own, as the C library would
// under TZ set to that name. Past the file's last change its rule (the
// POSIX TZ text at the file's end) goes on.
class TimeZone {
public:
    // The zone, or null for a name that is not a zone of the database (a
    // path out of its folder included) or whose file does not read as one.
    static std::shared_ptr<const TimeZone> Load(const std::string& name);

    // Seconds east of UTC at an instant (seconds since 1970 UTC).
    int32_t OffsetAt(int64_t utcSeconds) const;
    // The wall-clock reading at an instant.
    LocalTime At(int64_t utcSeconds) const;

    // What a TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3") says.
    struct Rule {
        // The day of a change, as the rule writes it.
        struct Day {
            enum class Form { Julian1, Julian0, MonthWeekDay } form = Form::MonthWeekDay;
            int number = 0;                       // Jn: 1-365, n: 0-365
            int month = 0, week = 0, weekday = 0; // Mm.w.d
            int32_t time = 7200;                  // seconds after local midnight
        };
        int32_t standard = 0; // seconds east of UTC
        bool hasDaylight = false;
        int32_t daylight = 0;
        Day start, end;
    };
    // Reads a rule; false for text that is not one.
    static bool ParseRule(const std::string& text, Rule& rule);
    static int32_t RuleOffsetAt(const Rule& rule, int64_t utcSeconds);

private:
    std::vector<int64_t> m_changes; // instants of the file's changes, in order
    std::vector<uint8_t> m_kinds;   // the kind in force from each change on
    std::vector<int32_t> m_offsets; // each kind's offset
    bool m_hasRule = false;
    Rule m_rule;
};

// The wall-clock reading at an instant on a clock `offset` seconds east of UTC.
LocalTime ReadingAtOffset(int64_t utcSeconds, int32_t offset);

} // namespace platform
