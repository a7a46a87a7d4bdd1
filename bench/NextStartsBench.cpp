// The cost of the next starts that the entry dialog works out at every
// change of its lists and the tree at every tooltip: a schedule that starts
// often, one that starts rarely (29 February), and two that never start,
// one of which only the walk over 400 years can tell.
#include "store/schedule/NextStarts.h"

#ifdef KV_WITH_EDITOR
#include "editor/ComputerClock.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace {

// Bits no element uses are set too: no test reads them.
CCronEntry EveryMinute() {
    CCronEntry entry;
    std::fill(entry.Schedule(), entry.Schedule() + CCronEntry::ScheduleSize, 0xFF);
    return entry;
}

void Only(uint8_t* mask, size_t size, unsigned element) {
    for (size_t i = 0; i < size; ++i)
        mask[i] = 0;
    mask[element / 8] = static_cast<uint8_t>(1u << (element % 8));
}

CCronEntry Schedule(int kind) {
    CCronEntry entry = EveryMinute();
    switch (kind) {
    case 0: // every minute
        break;
    case 1: // 29 February at 00:00
        Only(entry.Minute, 8, 0);
        Only(entry.Hour, 3, 0);
        Only(entry.DOM, 4, 28);
        Only(entry.Month, 2, 1);
        break;
    case 2: // 31 February: no day can match
        Only(entry.DOM, 4, 30);
        Only(entry.Month, 2, 1);
        break;
    default: // the last Sunday of March at 02:30, always in Berlin's gap
        Only(entry.Minute, 8, 30);
        Only(entry.Hour, 3, 2);
        entry.DOM[0] = entry.DOM[1] = entry.DOM[2] = 0;
        entry.DOM[3] = 0x7F; // days 25 to 31
        Only(entry.Month, 2, 2);
        Only(entry.DOW, 1, 0);
        break;
    }
    return entry;
}

void BM_NextFiveStarts(benchmark::State& state) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const CCronEntry entry = Schedule(static_cast<int>(state.range(0)));
    const int64_t from = 1798761600; // 2027-01-01 00:00 UTC
    for (auto _ : state) {
        benchmark::DoNotOptimize(NextEntryStarts(entry, from, 5, platform::LocalTimeAt));
    }
}
BENCHMARK(BM_NextFiveStarts)
    ->ArgName("schedule")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond);

#ifdef KV_WITH_EDITOR
// The same on the zone of a far computer, converted by this computer's
// time-zone database rather than by the C library's own zone.
void BM_NextFiveStartsOnAFarZone(benchmark::State& state) {
    setenv("TZ", "Etc/UTC", 1);
    tzset();
    const ZoneClock zone = NamedZone(u"Europe/Berlin");
    const CCronEntry entry = Schedule(static_cast<int>(state.range(0)));
    const int64_t from = 1798761600; // 2027-01-01 00:00 UTC
    for (auto _ : state) {
        benchmark::DoNotOptimize(NextEntryStarts(entry, from, 5, zone));
    }
}
BENCHMARK(BM_NextFiveStartsOnAFarZone)
    ->ArgName("schedule")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
