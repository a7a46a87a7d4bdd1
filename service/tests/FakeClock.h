#pragma once

#include "platform/sync/Clock.h"

#include <atomic>
#include <cstdint>
#include <ctime>

// A local clock that starts at a chosen wall-clock moment and runs with real
// time, installed as the layer's time source for its lifetime. Minute
// boundaries then come within a chosen fraction of a second.
class FakeClock {
public:
    FakeClock(int year, int month, int day, int hour, int minute, int second, int millisecond) {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        m_startMs = static_cast<int64_t>(timegm(&t)) * 1000 + millisecond;
        m_steadyStart = platform::SteadyMilliseconds();
        platform::SetLocalTimeSource([this] { return Now(); });
    }
    ~FakeClock() { platform::SetLocalTimeSource({}); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    platform::LocalTime Now() const {
        ++m_readings;
        const int64_t ms =
            m_startMs + static_cast<int64_t>(platform::SteadyMilliseconds() - m_steadyStart);
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm t{};
        gmtime_r(&seconds, &t);
        platform::LocalTime now;
        now.year = static_cast<uint16_t>(t.tm_year + 1900);
        now.month = static_cast<uint16_t>(t.tm_mon + 1);
        now.day = static_cast<uint16_t>(t.tm_mday);
        now.dayOfWeek = static_cast<uint16_t>(t.tm_wday);
        now.hour = static_cast<uint16_t>(t.tm_hour);
        now.minute = static_cast<uint16_t>(t.tm_min);
        now.second = static_cast<uint16_t>(t.tm_sec);
        now.millisecond = static_cast<uint16_t>(ms % 1000);
        return now;
    }
    int Readings() const { return m_readings; }

private:
    int64_t m_startMs = 0;
    uint64_t m_steadyStart = 0;
    mutable std::atomic<int> m_readings{0};
};
