// The local registry's costs: connecting, point reads and writes, opening a
// path, and enumerating many subkeys of one key by index.
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace platform;

namespace {

// One computer root for the whole run, removed at exit.
class BenchRoot {
public:
    BenchRoot() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kv-bench-XXXXXX";
        m_path = mkdtemp(pattern);
        Root::Use(m_path);
        if (!Succeeded(Root::Initialise(m_path, u"BENCH"))) {
            std::abort();
        }
    }
    ~BenchRoot() {
        // With an error_code, remove_all reports a failed removal there instead of throwing, and
        // an exception leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

private:
    std::string m_path;
};

RegistryKey OpenBenchKey(const std::u16string& path) {
    // Made on the first call and shared by all later ones, so a benchmark has to come through here
    // before it connects on its own.
    static BenchRoot root;
    RegistryKey hive;
    RegistryKey key;
    if (!Succeeded(RegistryKey::Connect(u"", hive)) ||
        !Succeeded(hive.Create(path, u"REG_SZ", key))) {
        std::abort();
    }
    return key;
}

// A key with `count` subkeys, made once per count.
RegistryKey KeyWithSubkeys(int count) {
    const std::u16string path = FromUtf8("SOFTWARE\\Bench\\Many" + std::to_string(count));
    RegistryKey key = OpenBenchKey(path);
    std::u16string name;
    // Asking for the last index tells whether the key is already full: for 1000, index 999 exists
    // only once all the subkeys do. The library may run a benchmark function several times, and
    // both enumeration benchmarks share these keys.
    if (key.EnumKey(static_cast<uint32_t>(count - 1), name) != Status::Success) {
        for (int i = 0; i < count; ++i) {
            RegistryKey child;
            key.Create(FromUtf8("Entry" + std::to_string(i)), u"REG_SZ", child);
        }
    }
    return key;
}

void BM_Connect(benchmark::State& state) {
    // Called for its effect alone: the root must be in place before the timed Connect.
    OpenBenchKey(u"SOFTWARE\\Bench");
    for (auto _ : state) {
        RegistryKey hive;
        benchmark::DoNotOptimize(RegistryKey::Connect(u"", hive));
    }
}
BENCHMARK(BM_Connect);

void BM_OpenKeyPath(benchmark::State& state) {
    RegistryKey deep = OpenBenchKey(u"SOFTWARE\\Bench\\A\\B\\C");
    RegistryKey hive;
    RegistryKey::Connect(u"", hive);
    for (auto _ : state) {
        RegistryKey key;
        // The path was created in capitals and is opened in small letters, so each of the five
        // names must match regardless of case.
        benchmark::DoNotOptimize(hive.Open(u"software\\bench\\a\\b\\c", key));
    }
}
BENCHMARK(BM_OpenKeyPath);

void BM_PointRead(benchmark::State& state) {
    RegistryKey key = OpenBenchKey(u"SOFTWARE\\Bench\\Values");
    for (int i = 0; i < 13; ++i) {
        key.SetString(FromUtf8("Value" + std::to_string(i)), u"some command line text");
    }
    uint8_t buffer[256];
    for (auto _ : state) {
        // Set back to 256 on each pass, so that whatever a query leaves here cannot limit the next
        // one.
        uint32_t size = sizeof buffer;
        ValueType type;
        benchmark::DoNotOptimize(key.QueryValue(u"Value7", &type, buffer, size));
    }
}
BENCHMARK(BM_PointRead);

void BM_PointWrite(benchmark::State& state) {
    RegistryKey key = OpenBenchKey(u"SOFTWARE\\Bench\\Writes");
    uint32_t n = 0;
    for (auto _ : state) {
        // The number changes with each pass, so no write repeats the data of the one before.
        benchmark::DoNotOptimize(key.SetDword(u"Counter", ++n));
    }
}
BENCHMARK(BM_PointWrite);

void BM_CreateNewValue(benchmark::State& state) {
    RegistryKey key = OpenBenchKey(u"SOFTWARE\\Bench\\NewValues");
    uint32_t n = 0;
    for (auto _ : state) {
        // The counter is part of the name (v1, v2, ...), so no two passes of one run write the
        // same value.
        benchmark::DoNotOptimize(key.SetDword(FromUtf8("v" + std::to_string(++n)), n));
    }
}
BENCHMARK(BM_CreateNewValue);

// All subkeys by increasing index on one handle: one indexed seek each.
void BM_EnumSubkeysByIndex(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RegistryKey key = KeyWithSubkeys(count);
    for (auto _ : state) {
        // A new handle for each walk, so no position is carried over from the last one.
        RegistryKey fresh;
        key.Open(u"", fresh);
        std::u16string name;
        uint32_t i = 0;
        while (fresh.EnumKey(i, name) == Status::Success) {
            ++i;
        }
        // With 1000 subkeys, indexes 0 to 999 succeed and 1000 ends the loop, leaving i at 1000; a
        // walk cut short by an error shows up here too.
        if (i != static_cast<uint32_t>(count)) {
            state.SkipWithError("wrong number of subkeys");
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EnumSubkeysByIndex)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same walk without a cursor (a new handle per index), for comparison:
// each index then counts from the start.
void BM_EnumSubkeysWithoutCursor(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    RegistryKey key = KeyWithSubkeys(count);
    for (auto _ : state) {
        std::u16string name;
        for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
            // Opened inside the loop, so its cost counts as well. Counting from the start adds up
            // to 0 + 1 + ... + 999 = 499,500 steps for 1000 subkeys and about a hundred times that
            // for 10000.
            RegistryKey fresh;
            key.Open(u"", fresh);
            fresh.EnumKey(i, name);
        }
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_EnumSubkeysWithoutCursor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
