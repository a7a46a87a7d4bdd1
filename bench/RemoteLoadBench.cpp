// How much the remote transport costs the editor: loading a computer of 20
// accounts with 10 entries each (InitAccount for every account, as the
// document's LoadAccounts does) on the computer itself, through a local
// bridge subprocess, and over ssh to a loopback sshd of the benchmark's own,
// in one run. Skips the ssh cases when /usr/sbin/sshd is missing.

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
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

constexpr int AccountCount = 20;
constexpr int EntriesPerAccount = 10;
constexpr const char* Sshd = "/usr/sbin/sshd";

std::u16string AccountName(int i) {
    return u"user" + platform::FromUtf8(std::to_string(i));
}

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

// Two computers: FAR, whose schedule is loaded, and HERE, the editor's own
// computer, whose network map names FAR twice (over ssh and as a local
// bridge), with an sshd of its own on loopback.
class BenchNetwork {
public:
    BenchNetwork() {
        m_far = TempFolder("remote-bench-far");
        m_here = TempFolder("remote-bench-here");
        m_ssh = TempFolder("remote-bench-ssh");
        platform::Root::Initialise(m_here, u"HERE");
        platform::Root::Use(m_far);
        platform::Root::Initialise(m_far, u"FAR");
        Fill();
        StartSshd();
        Append(m_here + "/netmap", "computer NEAR local " + m_far + "\n");
        if (m_sshd > 0) {
            Append(m_here + "/netmap", "computer FAR ssh 127.0.0.1 port=" + std::to_string(m_port) +
                                           " bridge=" KV_BIN_DIR "/platformctl root=" + m_far +
                                           "\n");
            Append(m_here + "/platform.conf", "ssh_identity=" + m_ssh +
                                                  "/client_key\nssh_known_hosts=" + m_ssh +
                                                  "/known_hosts\nssh_config=/dev/null\n");
        }
    }
    ~BenchNetwork() {
        platform::CloseRemoteSessions();
        if (m_sshd > 0) {
            kill(m_sshd, SIGTERM);
            waitpid(m_sshd, nullptr, 0);
        }
        std::error_code error;
        for (const auto& dir : {m_far, m_here, m_ssh})
            std::filesystem::remove_all(dir, error);
    }
    bool HasSsh() const { return m_sshd > 0; }
    void UseFar() const { platform::Root::Use(m_far); }
    void UseHere() const { platform::Root::Use(m_here); }

private:
    // The accounts' entries, as the editor writes them, on FAR itself.
    void Fill() {
        platform::RegistryKey hive, key;
        platform::RegistryKey::Connect(u"", hive);
        hive.Create(EntriesKey, StoreKeyClass, key);
        hive.Create(AllowKey, StoreKeyClass, key);
        EnsurePasswordKeyPair();
        for (int a = 1; a <= AccountCount; ++a) {
            CTabEntry tab;
            tab.AccountName = AccountName(a);
            if (a % 2 == 0)
                tab.AllowAccount(u"");
            for (int e = 0; e < EntriesPerAccount; ++e) {
                tab.AddNewEntry(std::make_unique<CCronEntry>());
                CCronEntry& entry = *tab.EntryList.back();
                entry.CmdString = u"/usr/local/bin/report --daily --quiet";
                entry.Minute[e % 8] = 0x11;
                entry.Hour[0] = 0x01;
                entry.DOW[0] = 0x3E;
                if (e % 4 == 0) {
                    entry.Impersonate = 1;
                    entry.UserName = tab.AccountName;
                    entry.Password = u"a password of some length";
                }
                tab.SaveEntry(entry, u"");
            }
        }
    }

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

    std::string m_far, m_here, m_ssh;
    int m_port = 0;
    pid_t m_sshd = 0;
};

BenchNetwork& Network() {
    static BenchNetwork network;
    return network;
}

// The editor's LoadAccounts for the 20 accounts of `computer`.
void Load(benchmark::State& state, const std::u16string& computer) {
    platform::MessageRecorder messages;
    TabEntryList list;
    for (int a = 1; a <= AccountCount; ++a) {
        auto tab = std::make_unique<CTabEntry>();
        tab->InitAccount(AccountName(a), u"", static_cast<uint32_t>(a), computer);
        list.push_back(std::move(tab));
    }
    benchmark::DoNotOptimize(list);
    if (list.back()->EntryList.size() != EntriesPerAccount || !messages.Texts().empty())
        state.SkipWithError("the computer was not loaded whole");
}

// The round trips of one load of `computer`, on its pooled session.
double RoundTripsPerLoad(benchmark::State& state, const std::u16string& computer) {
    std::shared_ptr<platform::remote::RemoteSession> session;
    if (!platform::Succeeded(platform::remote::SessionPool::Instance().Get(computer, session)))
        return 0;
    const uint64_t before = session->RoundTrips();
    Load(state, computer);
    return static_cast<double>(session->RoundTrips() - before);
}

void BM_LoadOnTheComputerItself(benchmark::State& state) {
    Network().UseFar();
    for (auto _ : state)
        Load(state, u"");
    state.SetItemsProcessed(state.iterations() * AccountCount * EntriesPerAccount);
}

void BM_LoadThroughALocalBridge(benchmark::State& state) {
    Network().UseHere();
    // The session is made before the clock runs.
    state.counters["round_trips"] = RoundTripsPerLoad(state, u"NEAR");
    for (auto _ : state)
        Load(state, u"NEAR");
    state.SetItemsProcessed(state.iterations() * AccountCount * EntriesPerAccount);
}

void BM_LoadOverSsh(benchmark::State& state) {
    if (!Network().HasSsh()) {
        state.SkipWithError("no sshd on this machine");
        return;
    }
    Network().UseHere();
    state.counters["round_trips"] = RoundTripsPerLoad(state, u"FAR");
    for (auto _ : state)
        Load(state, u"FAR");
    state.SetItemsProcessed(state.iterations() * AccountCount * EntriesPerAccount);
}

// The first load of an editor run: the ssh connection is part of it.
void BM_ConnectAndLoadOverSsh(benchmark::State& state) {
    if (!Network().HasSsh()) {
        state.SkipWithError("no sshd on this machine");
        return;
    }
    Network().UseHere();
    for (auto _ : state) {
        platform::CloseRemoteSessions();
        Load(state, u"FAR");
    }
}

// One value query, the unit the load is made of: what a round trip costs.
void BM_OneValueQuery(benchmark::State& state, const char16_t* computer) {
    if (computer == std::u16string(u"FAR") && !Network().HasSsh()) {
        state.SkipWithError("no sshd on this machine");
        return;
    }
    if (computer[0] == 0)
        Network().UseFar();
    else
        Network().UseHere();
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

BENCHMARK(BM_LoadOnTheComputerItself)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadThroughALocalBridge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOverSsh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectAndLoadOverSsh)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OneValueQuery, itself, u"")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneValueQuery, localBridge, u"NEAR")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OneValueQuery, ssh, u"FAR")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Network();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
