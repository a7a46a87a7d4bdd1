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

    // Stops the clock at its reading until Run: a test can then let a
    // worker finish before a boundary comes, whatever the machine's load.
    void Hold() {
        m_heldMs = ElapsedMs();
        m_held = true;
    }
    void Run() {
        m_steadyStart = platform::SteadyMilliseconds() - static_cast<uint64_t>(m_heldMs.load());
        m_held = false;
    }

    platform::LocalTime Now() const {
        ++m_readings;
        const int64_t ms = m_startMs + (m_held ? m_heldMs.load() : ElapsedMs());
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
    int64_t ElapsedMs() const {
        return static_cast<int64_t>(platform::SteadyMilliseconds() - m_steadyStart);
    }

    int64_t m_startMs = 0;
    std::atomic<uint64_t> m_steadyStart{0};
    std::atomic<bool> m_held{false};
    std::atomic<int64_t> m_heldMs{0};
    mutable std::atomic<int> m_readings{0};
};
