#pragma once

// Debian cron's rule, written out by hand for a table of crontab lines:
// when each line runs, minute by minute, as cron(8) decides it (a line
// whose two day fields are both restricted runs when either matches; a
// day field that begins with '*' restricts nothing for that rule). The
// tests compare what the imported entries do with this table; it does not
// use the parser it checks.

#include <functional>
#include <vector>

struct CronMinute {
    int year, month, day, dayOfWeek, hour, minute;
};

struct ModelLine {
    const char* line;
    std::function<bool(const CronMinute&)> runs;
};

inline const std::vector<ModelLine>& ModelLines() {
    static const std::vector<ModelLine> lines = {
        {"*/15 * * * *", [](const CronMinute& t) { return t.minute % 15 == 0; }},
        {"0 0 13 * 5",
         [](const CronMinute& t) {
             return t.minute == 0 && t.hour == 0 && (t.day == 13 || t.dayOfWeek == 5);
         }},
        {"30 2 * * mon-fri",
         [](const CronMinute& t) {
             return t.minute == 30 && t.hour == 2 && t.dayOfWeek >= 1 && t.dayOfWeek <= 5;
         }},
        {"@weekly",
         [](const CronMinute& t) { return t.minute == 0 && t.hour == 0 && t.dayOfWeek == 0; }},
        {"0 0 */2 * 1",
         [](const CronMinute& t) {
             return t.minute == 0 && t.hour == 0 && t.day % 2 == 1 && t.dayOfWeek == 1;
         }},
        {"5 4 10-12 * sun,7",
         [](const CronMinute& t) {
             return t.minute == 5 && t.hour == 4 &&
                    ((t.day >= 10 && t.day <= 12) || t.dayOfWeek == 0);
         }},
        {"1-30/7 9-17/4 * FEB *",
         [](const CronMinute& t) {
             return (t.minute - 1) % 7 == 0 && t.minute <= 30 && (t.hour - 9) % 4 == 0 &&
                    t.hour >= 9 && t.hour <= 17 && t.month == 2;
         }},
        {"0 12 1-31 * 3", [](const CronMinute& t) { return t.minute == 0 && t.hour == 12; }},
        {"0 6 15 * *",
         [](const CronMinute& t) { return t.minute == 0 && t.hour == 6 && t.day == 15; }},
        {"59 23 * * 0-6", [](const CronMinute& t) { return t.minute == 59 && t.hour == 23; }},
        {"@daily", [](const CronMinute& t) { return t.minute == 0 && t.hour == 0; }},
        {"0 8 14,9 * Tue,thu",
         [](const CronMinute& t) {
             return t.minute == 0 && t.hour == 8 &&
                    (t.day == 9 || t.day == 14 || t.dayOfWeek == 2 || t.dayOfWeek == 4);
         }},
        {"0 0 * jan *", [](const CronMinute&) { return false; }},
        {"@hourly", [](const CronMinute& t) { return t.minute == 0; }},
        {"0 9-17 * * 1-5",
         [](const CronMinute& t) {
             return t.minute == 0 && t.hour >= 9 && t.hour <= 17 && t.dayOfWeek >= 1 &&
                    t.dayOfWeek <= 5;
         }},
        {"7 7 1,15 * 6",
         [](const CronMinute& t) {
             return t.minute == 7 && t.hour == 7 && (t.day == 1 || t.day == 15 || t.dayOfWeek == 6);
         }},
    };
    return lines;
}

// Every minute of Monday 2026-02-09 to Sunday 2026-02-15: a week with a
// Friday the 13th in it.
inline std::vector<CronMinute> WeekMinutes() {
    std::vector<CronMinute> minutes;
    for (int day = 9; day <= 15; ++day) {
        for (int hour = 0; hour < 24; ++hour) {
            for (int minute = 0; minute < 60; ++minute)
                minutes.push_back({2026, 2, day, (day - 8) % 7, hour, minute});
        }
    }
    return minutes;
}
