// What finding the interactive desktop adds to each start of a task that may
// interact with it: the settings alone, a display whose authority file is
// asked of its X server, and the whole search (logind, then every process's
// descriptors for the X servers' sockets).

#include "platform/desktop/Desktop.h"
#include "platform/root/Root.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class BenchRoot {
public:
    BenchRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "desktop-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_root = pattern;
        platform::Root::Use(m_root);
    }
    ~BenchRoot() { std::filesystem::remove_all(m_root); }
    void Settings(const std::string& lines) const {
        std::ofstream(m_root + "/platform.conf") << lines;
    }

private:
    std::string m_root;
};

void Lookup(benchmark::State& state, const std::string& settings) {
    BenchRoot root;
    root.Settings(settings);
    for (auto _ : state) {
        platform::InteractiveDesktop desktop;
        benchmark::DoNotOptimize(platform::FindInteractiveDesktop(desktop));
    }
}

void BM_SettingsOnly(benchmark::State& state) {
    Lookup(state, "desktop.display=:0\ndesktop.xauthority=/run/user/1000/gdm/Xauthority\n");
}
void BM_AuthorityFromTheServer(benchmark::State& state) {
    Lookup(state, "desktop.display=:0\n");
}
void BM_WholeSearch(benchmark::State& state) {
    Lookup(state, "");
}

BENCHMARK(BM_SettingsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AuthorityFromTheServer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeSearch)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
