// The service's own costs: rebuilding the account list (GetValidAccounts)
// for schedules of several shapes (1 x 10,000 and 1 x 100,000 entries for
// root; 100 x 100 on a computer of 1,100 more accounts; 1,000 x 100), and
// the schedule test. The accounts are real passwd accounts (the service
// enumerates the computer's users), made for the run and removed after it.
//
// With "populate ROOT ACCOUNT COUNT HOURS MINUTES COMMAND" the program instead
// writes COUNT entries for ACCOUNT on the computer root ROOT, due daily at
// those hours and minutes (comma lists; MINUTES -1: never due), and allows
// the account; the script
// tools/bench-service.sh uses it to set up the service it measures. With
// "notify ROOT" it calls the running service's pipe once. With "recorded
// ROOT" it prints how many runs the run history holds as ended.

#include "bench/BenchSchedule.h"
#include "platform/common/Text.h"
#include "platform/history/RunHistoryDatabase.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/process/LaunchScope.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "platform/sync/Clock.h"
#include "platform/ui/MessageBox.h"
#include "service/AccountList.h"
#include "service/AccountListAccess.h"
#include "store/schedule/DueMinute.h"
#include "store/schedule/ScheduleMatch.h"
#include "service/SharedObjects.h"
#include "service/TaskLauncher.h"
#include "store/EntryRegistry.h"
#include "store/RecordPool.h"
#include "store/ServiceKeys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Real passwd accounts for the shapes of more than one account, made on
// first need and removed when the program ends.
class BenchAccounts {
public:
    ~BenchAccounts() {
        for (const auto& name : m_names) {
            std::system(("userdel " + name + " 2>/dev/null").c_str());
        }
    }
    // The first `count` of them, made as needed.
    std::vector<std::u16string> First(size_t count) {
        if (m_prefix.empty()) {
            m_prefix = "kvb" + std::to_string(std::random_device{}() % 100000) + "u";
        }
        while (m_names.size() < count) {
            const std::string name = m_prefix + std::to_string(m_names.size());
            if (std::system(("useradd -M -N -s /usr/sbin/nologin " + name).c_str()) != 0) {
                std::fprintf(stderr, "useradd %s failed\n", name.c_str());
                std::exit(1);
            }
            m_names.push_back(name);
        }
        std::vector<std::u16string> names;
        for (size_t i = 0; i < count; ++i) {
            names.push_back(platform::FromUtf8(m_names[i]));
        }
        return names;
    }

private:
    std::string m_prefix;
    std::vector<std::string> m_names;
};

BenchAccounts& Accounts() {
    static BenchAccounts accounts;
    return accounts;
}

// The process's resident size now.
long ResidentKb() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A computer of its own per shape: `accounts` accounts (root alone for
// one) with `entries` entries each, and `others` more accounts of the
// computer without any.
void UseComputer(int accounts, int entries, int others) {
    static std::map<std::tuple<int, int, int>, std::string> roots;
    const auto shape = std::make_tuple(accounts, entries, others);
    if (roots.count(shape) == 0) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "service-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        platform::Root::Use(pattern);
        platform::Root::Initialise(pattern, u"BENCHPC");
        std::vector<std::u16string> names = {u"root"};
        if (accounts > 1 || others > 0) {
            names = Accounts().First(static_cast<size_t>(accounts + others));
            names.resize(static_cast<size_t>(accounts));
        }
        WriteSchedule(names, entries, {}, {}, u"true");
        roots[shape] = pattern;
        static struct Cleanup {
            ~Cleanup() {
                for (const auto& [shape, root] : roots) {
                    std::error_code ignored;
                    std::filesystem::remove_all(root, ignored);
                }
            }
        } cleanup;
    }
    platform::Root::Use(roots[shape]);
}

// One rebuild of the service's list (DestroyAccountList, GetValidAccounts)
// on a computer of the shape accounts x entries, with `others` accounts
// of the computer that have no entries.
void BM_Rebuild(benchmark::State& state) {
    UseComputer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                static_cast<int>(state.range(2)));
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    size_t entries = 0;
    for (auto _ : state) {
        DestroyAccountList(access);
        GetValidAccounts(access);
        entries = 0;
        for (const auto& tab : *access.List()) {
            entries += tab->EntryList.size();
        }
    }
    state.counters["accounts"] = static_cast<double>(access.List()->size());
    state.counters["entries"] = static_cast<double>(entries);
    DestroyAccountList(access);
    access.DeleteList();
}
BENCHMARK(BM_Rebuild)
    ->ArgNames({"accounts", "entries", "others"})
    ->Args({1, 10000, 0})
    ->Args({1, 100000, 0})
    ->Args({100, 100, 1000})
    ->Args({1000, 100, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// What a built schedule of 1 x N entries holds, not a time: the heap in use
// and the records' pool blocks after a rebuild, per entry, and the growth
// of the process's resident size. Debian's cron holds 267 bytes a line.
void BM_ScheduleMemory(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    UseComputer(1, count, 0);
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    double heldPerEntry = 0;
    double residentKb = 0;
    for (auto _ : state) {
        DestroyAccountList(access);
        const size_t heapBefore = mallinfo2().uordblks;
        const size_t blocksBefore = RecordPool::AllBlocks();
        const long residentBefore = ResidentKb();
        GetValidAccounts(access);
        const double held =
            static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore) +
            static_cast<double>((RecordPool::AllBlocks() - blocksBefore) * RecordPool::BlockSize);
        heldPerEntry = held / count;
        residentKb = static_cast<double>(ResidentKb() - residentBefore);
    }
    state.counters["held_bytes_per_entry"] = heldPerEntry;
    state.counters["resident_growth_kb"] = residentKb;
    DestroyAccountList(access);
    access.DeleteList();
}
BENCHMARK(BM_ScheduleMemory)->ArgName("entries")->Arg(10000)->Iterations(3);

// How the rebuild and what the process keeps resident grow with the
// schedule: 1,000 to 1,000,000 entries, for root alone and spread over
// 1,000 accounts. The counters are the process's PSS after the last
// rebuild, all of it and per entry over the process before the schedule
// was written; tools/bench-growth.sh fits the exponent.
long ProportionalKb() {
    std::FILE* file = std::fopen("/proc/self/smaps_rollup", "re");
    if (file == nullptr) {
        return 0;
    }
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "Pss: %ld kB", &kb) == 1) {
            break;
        }
    }
    std::fclose(file);
    return kb;
}

void BM_RebuildGrowth(benchmark::State& state) {
    static const long atStart = ProportionalKb();
    const int accounts = static_cast<int>(state.range(0));
    const int total = static_cast<int>(state.range(1));
    UseComputer(accounts, total / accounts, 0);
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    for (auto _ : state) {
        DestroyAccountList(access);
        GetValidAccounts(access);
    }
    const long pss = ProportionalKb();
    state.counters["pss_kb"] = static_cast<double>(pss);
    state.counters["pss_bytes_per_entry"] =
        static_cast<double>(pss - atStart) * 1024.0 / static_cast<double>(total);
    DestroyAccountList(access);
    access.DeleteList();
}
BENCHMARK(BM_RebuildGrowth)
    ->ArgNames({"accounts", "entries"})
    ->ArgsProduct({{1, 1000}, {1000, 10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same rebuild with a commit before each one (outside the timing), as a
// rebuild after a notification meets the registry: nothing the reads of
// the previous build remembered can be used again.
void BM_AfterAWriteRebuild(benchmark::State& state) {
    UseComputer(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                static_cast<int>(state.range(2)));
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    platform::RegistryKey hive;
    platform::RegistryKey service;
    if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
        !platform::Succeeded(hive.Open(ServiceKey, service))) {
        state.SkipWithError("no service key");
        return;
    }
    uint32_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        service.SetDword(u"BenchRound", ++round);
        state.ResumeTiming();
        DestroyAccountList(access);
        GetValidAccounts(access);
    }
    service.DeleteValue(u"BenchRound");
    DestroyAccountList(access);
    access.DeleteList();
}
BENCHMARK(BM_AfterAWriteRebuild)
    ->ArgNames({"accounts", "entries", "others"})
    ->Args({1, 10000, 0})
    ->Args({100, 100, 1000})
    ->Args({1000, 100, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// One task started as TimeKeeper starts a due entry (under the service's
// account, hidden, normal priority), with EventLogging off (0) or on (1):
// what a minute of many due tasks costs per task.
void BM_RunCronTask(benchmark::State& state) {
    UseComputer(1, 1, 0);
    SharedObjects::Get().SetEventLogging(static_cast<uint32_t>(state.range(0)));
    CTabEntry tab;
    tab.AccountName = u"root";
    if (!BuildProcSecDesc(tab.AccountName, tab.ProcessSecurity, tab.SecurityDescriptor,
                          tab.ProcessAcl)) {
        state.SkipWithError("no process security for root");
        return;
    }
    CCronEntry entry;
    entry.CmdString = u"true";
    entry.Priority = 2;
    for (auto _ : state) {
        RunCronTask(tab.AccountName, entry, &tab.ProcessSecurity, &tab.ProcessSecurity);
    }
    SharedObjects::Get().SetEventLogging(0);
}
BENCHMARK(BM_RunCronTask)->ArgName("eventlogging")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same task of an entry that runs as its own account (RunAsOwner, here
// root's): what the account and session stages of PAM add to a start, each
// time (0), or once for the account's starts of one pass (1: a launch
// scope, as a minute's starts have).
void BM_RunCronTaskAsOwner(benchmark::State& state) {
    UseComputer(1, 1, 0);
    std::optional<platform::LaunchScope> scope;
    if (state.range(0) != 0) {
        scope.emplace();
    }
    CTabEntry tab;
    tab.AccountName = u"root";
    if (!BuildProcSecDesc(tab.AccountName, tab.ProcessSecurity, tab.SecurityDescriptor,
                          tab.ProcessAcl)) {
        state.SkipWithError("no process security for root");
        return;
    }
    CCronEntry entry;
    entry.CmdString = u"true";
    entry.Priority = 2;
    entry.RunAsOwner = 1;
    for (auto _ : state) {
        RunCronTask(tab.AccountName, entry, &tab.ProcessSecurity, &tab.ProcessSecurity);
    }
}
BENCHMARK(BM_RunCronTaskAsOwner)->ArgName("scope")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_IsEntryDue(benchmark::State& state) {
    CCronEntry entry;
    entry.Month[0] = 0xFF;
    entry.DOW[0] = 0x7F;
    entry.DOM[0] = 0xFF;
    entry.Hour[1] = 0x04;
    entry.Minute[3] = 0x80;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsEntryDue(entry));
    }
}
BENCHMARK(BM_IsEntryDue);

// The due test of one pass over many entries without any of the newer
// values, as the minute's pass makes it: argument 0 reads the local clock
// for each entry (IsEntryDue, the pass's test before the daylight-saving
// rule), 1 the pass's DueClock, which reads the instant for each entry and
// the zone's reading once a minute.
void BM_DueTestPass(benchmark::State& state) {
    std::vector<CCronEntry> entries(10000);
    for (size_t i = 0; i < entries.size(); ++i) {
        CCronEntry& entry = entries[i];
        entry.Month[0] = 0xFF;
        entry.DOW[0] = 0x7F;
        entry.DOM[0] = 0xFF;
        entry.Hour[i % 3] = 0x04;
        entry.Minute[i % 8] = 0x80;
    }
    const bool clock = state.range(0) == 1;
    for (auto _ : state) {
        size_t due = 0;
        DueClock pass(platform::LocalTimeAt);
        for (const CCronEntry& entry : entries)
            due += clock ? pass.IsDue(entry, platform::UtcSeconds()) : IsEntryDue(entry);
        benchmark::DoNotOptimize(due);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_DueTestPass)->ArgName("dueclock")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One task launch as TaskLauncher makes it: the call returns once the
// shell has been executed. Argument 0 is a plain child (the caller's streams
// and environment, as tasks were started before), 1 a detached one (its own
// output pipe, the drain, a clean environment). The child is waited for
// outside the timing, so that children do not pile up.
void BM_LaunchTask(benchmark::State& state) {
    const uint32_t flags =
        platform::NormalPriorityClass | (state.range(0) != 0 ? platform::DetachedProcess : 0);
    platform::StartupInfo startup;
    startup.flags = platform::StartfUseShowWindow;
    startup.showWindow = platform::ShowHide;
    for (auto _ : state) {
        platform::ProcessInfo info;
        if (!platform::Succeeded(platform::CreateProcess(u"exit 0", nullptr, nullptr, false, flags,
                                                         startup, info))) {
            state.SkipWithError("CreateProcess failed");
            break;
        }
        state.PauseTiming();
        int status = 0;
        platform::WaitForProcess(info, platform::Infinite, status);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LaunchTask)->ArgName("detached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int Populate(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr,
                     "usage: ServiceBench populate ROOT ACCOUNT COUNT HOUR MINUTE COMMAND\n");
        return 2;
    }
    platform::Root::Use(argv[2]);
    WriteSchedule({platform::FromUtf8(argv[3])}, std::atoi(argv[4]), MaskBits(argv[5]),
                  MaskBits(argv[6]), platform::FromUtf8(argv[7]));
    return 0;
}

// Tells the running service of ROOT to rebuild, as the editor does.
int Notify(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ServiceBench notify ROOT\n");
        return 2;
    }
    platform::Root::Use(argv[2]);
    uint8_t request[80] = {};
    uint8_t response[160] = {};
    uint32_t bytes = 0;
    return platform::Succeeded(platform::CallNamedPipe(u"\\\\.\\pipe\\kelvand2", request,
                                                       sizeof request, response, sizeof response,
                                                       bytes, 0))
               ? 0
               : 1;
}

// The runs of ROOT's history that have ended, read as another reader would.
int Recorded(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ServiceBench recorded ROOT\n");
        return 2;
    }
    platform::Root::Use(argv[2]);
    std::unique_ptr<platform::RunHistoryDatabase> db;
    std::vector<platform::HistoryRun> runs;
    if (!platform::Succeeded(
            platform::RunHistoryDatabase::Open(platform::Root::HistoryFile(), db)) ||
        !platform::Succeeded(db->Query(u"", nullptr, 1000000, runs))) {
        return 1;
    }
    size_t ended = 0;
    for (const auto& run : runs) {
        ended += run.ended != 0 ? 1 : 0;
    }
    std::printf("%zu\n", ended);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "populate") {
        return Populate(argc, argv);
    }
    if (argc > 1 && std::string(argv[1]) == "notify") {
        return Notify(argc, argv);
    }
    if (argc > 1 && std::string(argv[1]) == "recorded") {
        return Recorded(argc, argv);
    }
    platform::SetMessageHandler(
        [](const platform::MessageRequest&) { return platform::MessageAnswer::Ok; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
