// The service's own costs: rebuilding the account list (GetValidAccounts)
// for 100 accounts with 100 entries each, and the schedule test. The
// accounts are real passwd accounts (the service enumerates the computer's
// users), made for the run and removed after it.
//
// With "populate ROOT ACCOUNT COUNT HOUR MINUTE COMMAND" the program instead
// writes COUNT entries for ACCOUNT on the computer root ROOT, due daily at
// HOUR:MINUTE (MINUTE -1: never due), and allows the account; the script
// tools/bench-service.sh uses it to set up the service it measures. With
// "notify ROOT" it calls the running service's pipe once. With "recorded
// ROOT" it prints how many runs the run history holds as ended.

#include "platform/common/Text.h"
#include "platform/history/RunHistoryDatabase.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "platform/sync/Clock.h"
#include "platform/ui/MessageBox.h"
#include "service/AccountList.h"
#include "service/AccountListAccess.h"
#include "service/ScheduleMatch.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int AccountCount = 100;
constexpr int EntriesPerAccount = 100;

void WriteEntries(const std::u16string& account, int count, int hour, int minute,
                  const std::u16string& command) {
    uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F}, dow[1] = {0x7F}, hourMask[3] = {},
            minuteMask[8] = {}, month[2] = {0xFF, 0x0F};
    if (minute >= 0) {
        hourMask[hour / 8] = static_cast<uint8_t>(1u << (hour % 8));
        minuteMask[minute / 8] = static_cast<uint8_t>(1u << (minute % 8));
    }
    for (int i = 1; i <= count; ++i) {
        if (WriteEntry(account, static_cast<uint32_t>(i), command, dom, dow, hourMask, minuteMask,
                       month, 1, u"", 0, u"", u"", u"", 0, 2, 0) != 0) {
            std::fprintf(stderr, "WriteEntry failed\n");
            std::exit(1);
        }
    }
    AddAllowedAccount(account, u"");
}

void MakeServiceKeys() {
    platform::RegistryKey hive, key;
    platform::RegistryKey::Connect(u"", hive);
    hive.Create(EntriesKey, StoreKeyClass, key);
    hive.Create(AllowKey, StoreKeyClass, key);
}

// A computer with 100 accounts of 100 entries each, for the whole run.
class BenchComputer {
public:
    BenchComputer() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "service-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_root = pattern;
        platform::Root::Use(m_root);
        platform::Root::Initialise(m_root, u"BENCHPC");
        MakeServiceKeys();
        const std::string prefix = "kvb" + std::to_string(std::random_device{}() % 100000) + "u";
        for (int i = 0; i < AccountCount; ++i) {
            const std::string name = prefix + std::to_string(i);
            if (std::system(("useradd -M -N -s /usr/sbin/nologin " + name).c_str()) != 0) {
                std::fprintf(stderr, "useradd %s failed\n", name.c_str());
                continue;
            }
            m_users.push_back(name);
            WriteEntries(platform::FromUtf8(name), EntriesPerAccount, 0, -1, u"true");
        }
    }
    ~BenchComputer() {
        for (const auto& name : m_users) {
            std::system(("userdel " + name).c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    size_t Users() const { return m_users.size(); }

private:
    std::string m_root;
    std::vector<std::string> m_users;
};

BenchComputer& Computer() {
    static BenchComputer computer;
    return computer;
}

void BM_RebuildAccountList(benchmark::State& state) {
    Computer();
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
BENCHMARK(BM_RebuildAccountList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
    MakeServiceKeys();
    WriteEntries(platform::FromUtf8(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                 std::atoi(argv[6]), platform::FromUtf8(argv[7]));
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
