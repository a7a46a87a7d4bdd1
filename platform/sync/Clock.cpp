#include "platform/sync/Clock.h"

#include "platform/root/Root.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include <unistd.h>

namespace platform {

namespace {

struct TimeSource {
    std::mutex lock;
    std::function<LocalTime()> source; // empty: the real clock
};

TimeSource& Replacement() {
    // Never destroyed, so threads that outlive main's return still read it.
    static TimeSource* replacement = new TimeSource;
    return *replacement;
}

LocalTime ToLocalTime(time_t seconds) {
    // localtime_r need not look at TZ again; tzset makes a changed zone count.
    tzset();
    tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime time;
    time.year = static_cast<uint16_t>(parts.tm_year + 1900);
    time.month = static_cast<uint16_t>(parts.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    time.day = static_cast<uint16_t>(parts.tm_mday);
    time.hour = static_cast<uint16_t>(parts.tm_hour);
    time.minute = static_cast<uint16_t>(parts.tm_min);
    // A leap second reads as the last second of its minute.
    time.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    return time;
}

// The part of a zone file's path below the database's folder, or the path
// itself when it is not below one.
std::string ZoneNameOfPath(const std::string& path) {
    static const std::string folder = "zoneinfo/";
    const size_t at = path.rfind(folder);
    return at == std::string::npos ? path : path.substr(at + folder.size());
}

LocalTime RealLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    LocalTime time = ToLocalTime(now.tv_sec);
    time.millisecond = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return time;
}

} // namespace

LocalTime GetLocalTime() {
    std::function<LocalTime()> source;
    {
        TimeSource& replacement = Replacement();
        std::lock_guard held(replacement.lock);
        source = replacement.source;
    }
    // Called outside the lock, so a source may take locks of its own.
    return source ? source() : RealLocalTime();
}

void SetLocalTimeSource(std::function<LocalTime()> source) {
    TimeSource& replacement = Replacement();
    std::lock_guard held(replacement.lock);
    replacement.source = std::move(source);
}

bool LocalTimeReplaced() {
    TimeSource& replacement = Replacement();
    std::lock_guard held(replacement.lock);
    return static_cast<bool>(replacement.source);
}

LocalTime LocalTimeAt(int64_t utcSeconds) {
    return ToLocalTime(static_cast<time_t>(utcSeconds));
}

int32_t UtcOffsetAt(int64_t utcSeconds) {
    tzset();
    const auto seconds = static_cast<time_t>(utcSeconds);
    tm parts{};
    localtime_r(&seconds, &parts);
    return static_cast<int32_t>(parts.tm_gmtoff);
}

std::string LocalZoneName() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        return ZoneNameOfPath(tz[0] == ':' ? tz + 1 : tz);
    }
    char target[PATH_MAX];
    const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
    if (length > 0) {
        return ZoneNameOfPath(std::string(target, static_cast<size_t>(length)));
    }
    std::ifstream file("/etc/timezone");
    std::string name;
    std::getline(file, name);
    return name;
}

int64_t UtcSeconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

namespace {

std::string FirstLineOf(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return file || file.eof() ? line : std::string();
}

} // namespace

std::string BootId() {
    return FirstLineOf(Root::Setting("boot_id_file", "/proc/sys/kernel/random/boot_id"));
}

std::string MachineId() {
    return FirstLineOf(Root::Setting("machine_id_file", "/etc/machine-id"));
}

uint64_t SteadyMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

} // namespace platform
