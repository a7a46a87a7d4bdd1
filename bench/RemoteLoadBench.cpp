// How much the remote transport costs the editor: loading a computer of 20
// accounts with 10 entries each (InitAccount for every account, as the
// document's LoadAccounts does; every load cold, what the one before read
// aged out) on the computer itself, through a local
// bridge subprocess, and over ssh to a loopback sshd of the benchmark's own,
// in one run; each remote case with the transport's batches (/batched) and
// with every call a request of its own (/single: remote_cache_ms=0, as
// before the batches). The Large cases load 100 accounts with 100 entries
// each (filled on first use). SaveEntry saves one entry in each of the three
// ways. Skips the ssh cases when /usr/sbin/sshd is missing.

#include "bench/BenchAccounts.h"
#include "bench/WriterEntry.h"
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
#include "platform/remote/RemoteKeyCache.h"
#include "platform/remote/SessionPool.h"
#include "platform/root/Root.h"
#include "platform/ui/MessageBox.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/TabEntry.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A computer's schedule: its accounts and the entries of each.
struct Shape {
    int accounts;
    int entries;
};
constexpr Shape Small = {20, 10};
constexpr Shape Large = {100, 100};
constexpr const char* Sshd = "/usr/sbin/sshd";

std::string TempFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void Append(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

int Run(const std::vector<std::string>& argv) {
    std::vector<char*> raw;
    for (const auto& a : argv)
        raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

bool Listening(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The computers: FAR (Small), whose schedule is loaded, and BIG (Large),
// filled when a Large case first runs; HERE, the editor's own computer,
// whose network map names each twice (over ssh and as a local bridge), with
// an sshd of its own on loopback; and PLAIN, HERE again but with every call
// a request of its own.
class BenchNetwork {
public:
    BenchNetwork() {
        m_far = TempFolder("remote-bench-far");
        m_big = TempFolder("remote-bench-big");
        m_here = TempFolder("remote-bench-here");
        m_plain = TempFolder("remote-bench-plain");
        m_ssh = TempFolder("remote-bench-ssh");
        platform::Root::Initialise(m_here, u"HERE");
        platform::Root::Initialise(m_plain, u"HERE");
        platform::Root::Initialise(m_big, u"BIG");
        platform::Root::Use(m_far);
        platform::Root::Initialise(m_far, u"FAR");
        Fill(Small);
        StartSshd();
        for (const auto& here : {m_here, m_plain}) {
            Append(here + "/netmap",
                   "computer NEAR local " + m_far + "\ncomputer BIGNEAR local " + m_big + "\n");
            if (m_sshd > 0) {
                const std::string ssh = " ssh 127.0.0.1 port=" + std::to_string(m_port) +
                                        " bridge=" KV_BIN_DIR "/platformctl root=";
                Append(here + "/netmap",
                       "computer FAR" + ssh + m_far + "\ncomputer BIGFAR" + ssh + m_big + "\n");
                Append(here + "/platform.conf", "ssh_identity=" + m_ssh +
                                                    "/client_key\nssh_known_hosts=" + m_ssh +
                                                    "/known_hosts\nssh_config=/dev/null\n");
            }
        }
        Append(m_plain + "/platform.conf", "remote_cache_ms=0\n");
    }
    ~BenchNetwork() {
        platform::CloseRemoteSessions();
        if (m_sshd > 0) {
            kill(m_sshd, SIGTERM);
            waitpid(m_sshd, nullptr, 0);
        }
        std::error_code error;
        for (const auto& dir : {m_far, m_big, m_here, m_plain, m_ssh})
            std::filesystem::remove_all(dir, error);
    }
    bool HasSsh() const { return m_sshd > 0; }
    void UseFar() const { platform::Root::Use(m_far); }
    void UseBig() {
        platform::Root::Use(m_big);
        if (!m_bigFilled) {
            Fill(Large);
            m_bigFilled = true;
        }
    }
    void UseHere(bool batched) const { platform::Root::Use(batched ? m_here : m_plain); }

private:
    // The accounts' entries, as the editor writes them, on the current root.
    static void Fill(Shape shape) { FillAccounts(shape.accounts, shape.entries); }

    void StartSshd() {
        if (access(Sshd, X_OK) != 0)
            return;
        mkdir("/run/sshd", 0755);
        for (const char* key : {"host_key", "client_key"}) {
            Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_ssh + "/" + key});
        }
        std::filesystem::create_directories(m_ssh + "/keys");
        std::filesystem::copy_file(m_ssh + "/client_key.pub", m_ssh + "/keys/root");
        m_port = FreePort();
        Append(m_ssh + "/sshd_config",
               "Port " + std::to_string(m_port) + "\nListenAddress 127.0.0.1\nHostKey " + m_ssh +
                   "/host_key\nPidFile " + m_ssh + "/sshd.pid\nAuthorizedKeysFile " + m_ssh +
                   "/keys/%u\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                   "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n");
        std::ifstream hostKey(m_ssh + "/host_key.pub");
        std::string line;
        std::getline(hostKey, line);
        Append(m_ssh + "/known_hosts", "[127.0.0.1]:" + std::to_string(m_port) + " " + line + "\n");
        const std::string config = m_ssh + "/sshd_config";
        const std::string log = m_ssh + "/sshd.log";
        m_sshd = fork();
        if (m_sshd == 0) {
            freopen(log.c_str(), "a", stderr);
            execl(Sshd, Sshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !Listening(m_port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string m_far, m_big, m_here, m_plain, m_ssh;
    bool m_bigFilled = false;
    int m_port = 0;
    pid_t m_sshd = 0;
};

BenchNetwork& Network() {
    static BenchNetwork network;
    return network;
}

// The editor's LoadAccounts for the accounts of `computer`.
// The transport's clock, moved on by each load: every load starts cold, as
// an editor's opening of a computer does, with the batches and subtrees of
// the load before aged out.
std::chrono::steady_clock::duration g_clockOffset{};

void AgeOutBatches() {
    static const bool installed = [] {
        platform::remote::RemoteKeyCache::SetClockForTests(
            [] { return std::chrono::steady_clock::now() + g_clockOffset; });
        return true;
    }();
    (void)installed;
    g_clockOffset += std::chrono::seconds(10);
}

void Load(benchmark::State& state, const std::u16string& computer, Shape shape) {
    AgeOutBatches();
    platform::MessageRecorder messages;
    TabEntryList list;
    for (int a = 1; a <= shape.accounts; ++a) {
        auto tab = std::make_unique<CTabEntry>();
        tab->InitAccount(AccountName(a), u"", static_cast<uint32_t>(a), computer);
        list.push_back(std::move(tab));
    }
    benchmark::DoNotOptimize(list);
    if (list.back()->EntryList.size() != static_cast<size_t>(shape.entries) ||
        !messages.Texts().empty())
        state.SkipWithError("the computer was not loaded whole");
}

// One load of `computer` before the clock runs (so the session is made), and
// its round trips on the pooled session.
double RoundTripsPerLoad(benchmark::State& state, const std::u16string& computer, Shape shape) {
    std::shared_ptr<platform::remote::RemoteSession> session;
    if (!platform::Succeeded(platform::remote::SessionPool::Instance().Get(computer, session)))
        return 0;
    const uint64_t before = session->RoundTrips();
    Load(state, computer, shape);
    return static_cast<double>(session->RoundTrips() - before);
}

bool Batched(const benchmark::State& state) {
    return state.range(0) != 0;
}

void BM_LoadOnTheComputerItself(benchmark::State& state) {
    Network().UseFar();
    for (auto _ : state)
        Load(state, u"", Small);
    state.SetItemsProcessed(state.iterations() * Small.accounts * Small.entries);
}

void LoadRemote(benchmark::State& state, const std::u16string& computer, Shape shape,
                bool needsSsh) {
    if (needsSsh && !Network().HasSsh()) {
        state.SkipWithError("no sshd on this machine");
        return;
    }
    if (shape.accounts == Large.accounts)
        Network().UseBig();
    Network().UseHere(Batched(state));
    state.counters["round_trips"] = RoundTripsPerLoad(state, computer, shape);
    for (auto _ : state)
        Load(state, computer, shape);
    state.SetItemsProcessed(state.iterations() * shape.accounts * shape.entries);
}

void BM_LoadThroughALocalBridge(benchmark::State& state) {
    LoadRemote(state, u"NEAR", Small, false);
}

void BM_LoadOverSsh(benchmark::State& state) {
    LoadRemote(state, u"FAR", Small, true);
}

void BM_LoadLargeOnTheComputerItself(benchmark::State& state) {
    Network().UseBig();
    for (auto _ : state)
        Load(state, u"", Large);
    state.SetItemsProcessed(state.iterations() * Large.accounts * Large.entries);
}

void BM_LoadLargeThroughALocalBridge(benchmark::State& state) {
    LoadRemote(state, u"BIGNEAR", Large, false);
}

void BM_LoadLargeOverSsh(benchmark::State& state) {
    LoadRemote(state, u"BIGFAR", Large, true);
}

// The first load of an editor run: the ssh connection is part of it.
void BM_ConnectAndLoadOverSsh(benchmark::State& state) {
    if (!Network().HasSsh()) {
        state.SkipWithError("no sshd on this machine");
        return;
    }
    Network().UseHere(Batched(state));
    for (auto _ : state) {
        platform::CloseRemoteSessions();
        Load(state, u"FAR", Small);
    }
}

// Makes `computer` (empty: the far computer itself, NEAR or FAR) the one
// the case works on; false, with the case skipped, when it cannot be.
bool UseComputer(benchmark::State& state, const char16_t* computer, bool batched) {
    if (computer == std::u16string(u"FAR") && !Network().HasSsh()) {
        state.SkipWithError("no sshd on this machine");
        return false;
    }
    if (computer[0] == 0)
        Network().UseFar();
    else
        Network().UseHere(batched);
    return true;
}

// One value query, the unit the load is made of: what a round trip costs.
void BM_OneValueQuery(benchmark::State& state, const char16_t* computer) {
    // Without batches, so that each query is a round trip.
    if (!UseComputer(state, computer, false))
        return;
    platform::RegistryKey hive;
    platform::RegistryKey key;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive)) ||
        !platform::Succeeded(hive.Open(ComputerNameKey, key))) {
        state.SkipWithError("the computer cannot be reached");
        return;
    }
    for (auto _ : state) {
        platform::ValueType type = platform::ValueType::None;
        std::vector<uint8_t> data;
        if (!platform::Succeeded(key.QueryValue(ComputerNameValue, type, data)))
            state.SkipWithError("the query failed");
    }
}

// One entry saved again and again, as the editor saves after its dialog:
// its thirteen values and the marker, which a bridge gets as one request.
void BM_SaveEntry(benchmark::State& state, const char16_t* computer) {
    if (!UseComputer(state, computer, true))
        return;
    platform::MessageRecorder messages;
    CTabEntry tab;
    CCronEntry& entry = WriterEntry(tab);
    for (auto _ : state) {
        if (tab.SaveEntry(entry, computer) != 0)
            state.SkipWithError("the entry was not saved");
    }
}

BENCHMARK(BM_LoadOnTheComputerItself)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThroughALocalBridge)
    ->ArgName("batched")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOverSsh)->ArgName("batched")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectAndLoadOverSsh)
    ->ArgName("batched")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_LoadLargeOnTheComputerItself)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadLargeThroughALocalBridge)
    ->ArgName("batched")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_LoadLargeOverSsh)
    ->ArgName("batched")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_OneValueQuery, itself, u"")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneValueQuery, localBridge, u"NEAR")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneValueQuery, ssh, u"FAR")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SaveEntry, itself, u"")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SaveEntry, localBridge, u"NEAR")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SaveEntry, ssh, u"FAR")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Network();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
