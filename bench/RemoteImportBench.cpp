// What a kelvantab import of 1,000 lines costs, and in how many round trips:
// on the computer itself, through a local bridge subprocess, over ssh to a
// loopback sshd of the benchmark's own, and over ssh across a link of 50 ms
// round trip (a far computer in a network namespace of its own behind
// vde_switch and wirefilter; needs root, ip, vde_switch and wirefilter, and
// is skipped without them). Each iteration is one command as a user runs
// it: the session made (ssh's shared connection stays), the target read,
// the lines planned and written in one far transaction, on a schedule
// emptied before; /replace imports the same lines again with --replace
// (nothing to write: the reads alone).

#include "kelvantab/Commands.h"
#include "kelvantab/Invocation.h"
#include "platform/common/Text.h"
#include "platform/remote/Remote.h"
#include "platform/remote/SessionPool.h"
#include "platform/root/Root.h"
#include "platform/ui/MessageBox.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* Sshd = "/usr/sbin/sshd";
constexpr size_t kLines = 1000;
constexpr int kDelayEachWayMs = 25;

std::string TempFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

void Append(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::app) << text;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Whether something accepts connections at the address, as seen from the
// namespace `ns` (empty: this one).
bool Listening(const std::string& ns, const std::string& host, int port) {
    return Shell((ns.empty() ? std::string() : "ip netns exec " + ns + " ") +
                 "bash -c 'exec 3<>/dev/tcp/" + host + "/" + std::to_string(port) +
                 "' 2>/dev/null");
}

std::string Ctl(const std::string& root) {
    return std::string(KV_BIN_DIR "/platformctl --root ") + root;
}

// HERE, the computer the commands run on; FAR, the computer they import to,
// reached as NEAR (a local bridge), LOOP (ssh to a loopback sshd) and SLOW
// (ssh to an sshd behind the delayed link).
class BenchNetwork {
public:
    BenchNetwork() {
        m_here = TempFolder("import-bench-here");
        m_far = TempFolder("import-bench-far");
        m_ssh = TempFolder("import-bench-ssh");
        platform::Root::Initialise(m_far, u"FAR");
        platform::Root::Initialise(m_here, u"HERE");
        for (const std::string& root : {m_here, m_far}) {
            for (const char* key : {"Entries", "Allow"})
                Shell(Ctl(root) + " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\" +
                      key + "' >/dev/null");
        }
        m_lines = m_ssh + "/lines";
        std::string text;
        for (size_t i = 0; i < kLines; ++i)
            text += std::to_string(i % 60) + " " + std::to_string(i / 60 % 24) +
                    " * * * /usr/bin/true job " + std::to_string(i) + "\n";
        Append(m_lines, text);
        Append(m_here + "/netmap", "computer NEAR local " + m_far + "\n");
        Append(m_here + "/platform.conf", "ssh_identity=" + m_ssh + "/client_key\nssh_known_hosts=" +
                                              m_ssh + "/known_hosts\nssh_config=/dev/null\n"
                                              "ssh_control_path=" +
                                              m_ssh + "/cm-%C\n");
        if (access(Sshd, X_OK) == 0) {
            mkdir("/run/sshd", 0755);
            for (const char* key : {"host_key", "client_key"})
                Shell("ssh-keygen -q -t ed25519 -N '' -f " + m_ssh + "/" + key);
            std::filesystem::create_directories(m_ssh + "/keys");
            std::filesystem::copy_file(m_ssh + "/client_key.pub", m_ssh + "/keys/root");
            m_port = FreePort();
            m_loopSshd = StartSshd("", "127.0.0.1", m_port);
            if (m_loopSshd > 0)
                AddComputer("LOOP", "127.0.0.1", m_port);
            MakeDelayedLink();
        }
        platform::Root::Use(m_here);
    }
    ~BenchNetwork() {
        platform::CloseRemoteSessions();
        Shell("for s in " + m_ssh + "/cm-*; do [ -S \"$s\" ] && ssh -o ControlPath=\"$s\" -O exit x "
              ">/dev/null 2>&1; done; true");
        for (pid_t sshd : {m_loopSshd, m_slowSshd}) {
            if (sshd > 0) {
                kill(sshd, SIGTERM);
                waitpid(sshd, nullptr, 0);
            }
        }
        if (!m_hub.empty()) {
            // By the ids they were started with: the filter's process group
            // and the switch.
            // wirefilter spins once its input ends, so the group gets KILL.
            Shell("kill -KILL -- -$(cat " + m_ssh + "/wire.pid 2>/dev/null) 2>/dev/null; true");
            Shell("kill $(cat " + m_ssh + "/switch.pid 2>/dev/null) 2>/dev/null; true");
            for (const std::string& ns : {m_hub, m_near, m_slow})
                Shell("ip netns del " + ns + " 2>/dev/null; true");
        }
        if (m_home >= 0)
            close(m_home);
        std::error_code error;
        for (const auto& dir : {m_here, m_far, m_ssh})
            std::filesystem::remove_all(dir, error);
    }

    bool Has(const std::string& computer) const {
        return computer == "" || computer == "NEAR" || (computer == "LOOP" && m_loopSshd > 0) ||
               (computer == "SLOW" && m_slowSshd > 0);
    }
    const std::string& Far() const { return m_far; }
    const std::string& Lines() const { return m_lines; }
    const std::string& Here() const { return m_here; }
    // Puts the calling thread (and what it starts) in the namespace the
    // delayed link starts from, or back in its own.
    void EnterNear(bool enter) const {
        if (m_slowSshd <= 0)
            return;
        if (enter) {
            const int fd = open(("/run/netns/" + m_near).c_str(), O_RDONLY | O_CLOEXEC);
            setns(fd, CLONE_NEWNET);
            close(fd);
        } else {
            setns(m_home, CLONE_NEWNET);
        }
    }

private:
    pid_t StartSshd(const std::string& ns, const std::string& address, int port) {
        const std::string config = m_ssh + "/sshd_config-" + std::to_string(port);
        Append(config, "Port " + std::to_string(port) + "\nListenAddress " + address +
                           "\nHostKey " + m_ssh + "/host_key\nPidFile none\nAuthorizedKeysFile " +
                           m_ssh +
                           "/keys/%u\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\n");
        std::ifstream hostKey(m_ssh + "/host_key.pub");
        std::string line;
        std::getline(hostKey, line);
        Append(m_ssh + "/known_hosts",
               "[" + address + "]:" + std::to_string(port) + " " + line + "\n");
        const std::string log = m_ssh + "/sshd.log";
        const pid_t pid = fork();
        if (pid == 0) {
            freopen(log.c_str(), "a", stderr);
            if (ns.empty())
                execl(Sshd, Sshd, "-D", "-e", "-f", config.c_str(), static_cast<char*>(nullptr));
            else
                execlp("ip", "ip", "netns", "exec", ns.c_str(), Sshd, "-D", "-e", "-f",
                       config.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !Listening(ns.empty() ? "" : m_near, address, port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pid;
    }

    void AddComputer(const std::string& name, const std::string& host, int port) {
        Append(m_here + "/netmap", "computer " + name + " ssh " + host +
                                       " port=" + std::to_string(port) +
                                       " bridge=" KV_BIN_DIR "/platformctl root=" + m_far + "\n");
    }

    // near --veth-- [hub: br0 + tap B] =wirefilter= [vde_switch + tap A, br1]
    // --veth-- slow, all in namespaces of the benchmark's own.
    void MakeDelayedLink() {
        if (geteuid() != 0 || !Shell("command -v vde_switch >/dev/null && command -v wirefilter "
                                     ">/dev/null && command -v ip >/dev/null")) {
            std::fprintf(stderr, "RemoteImportBench: no delayed link (needs root, ip, vde_switch, "
                                 "wirefilter)\n");
            return;
        }
        const std::string tag = std::to_string(getpid() % 100000);
        m_hub = "kvib-hub-" + tag;
        m_near = "kvib-near-" + tag;
        m_slow = "kvib-slow-" + tag;
        const std::string hub = "ip netns exec " + m_hub + " ";
        const std::string script =
            "set -e\n"
            "ip netns add " + m_hub + "\nip netns add " + m_near + "\nip netns add " + m_slow + "\n" +
            hub + "ip link set lo up\n" +
            hub + "ip link add br0 type bridge\n" + hub + "ip link add br1 type bridge\n" +
            hub + "ip tuntap add dev tapa mode tap\n" + hub + "ip tuntap add dev tapb mode tap\n" +
            hub + "ip link set tapb master br0\n" + hub + "ip link set tapa master br1\n" +
            hub + "ip link add n0 type veth peer name n1 netns " + m_near + "\n" +
            hub + "ip link add s0 type veth peer name s1 netns " + m_slow + "\n" +
            hub + "ip link set n0 master br0\n" + hub + "ip link set s0 master br1\n" +
            "for d in br0 br1 tapa tapb n0 s0; do " + hub + "ip link set $d up; done\n" +
            "ip netns exec " + m_near + " ip addr add 10.213.77.1/24 dev n1\n" +
            "ip netns exec " + m_near + " ip link set n1 up\n" +
            "ip netns exec " + m_near + " ip link set lo up\n" +
            "ip netns exec " + m_slow + " ip addr add 10.213.77.2/24 dev s1\n" +
            "ip netns exec " + m_slow + " ip link set s1 up\n" +
            "ip netns exec " + m_slow + " ip link set lo up\n" +
            hub + "vde_switch --daemon --hub --tap tapa --sock " + m_ssh + "/switch --pidfile " +
            m_ssh + "/switch.pid </dev/null >" + m_ssh + "/switch.log 2>&1\n" +
            hub + "setsid -f sh -c 'echo $$ > " + m_ssh + "/wire.pid; sleep infinity | wirefilter -v " + m_ssh +
            "/switch:tap://tapb -d " + std::to_string(kDelayEachWayMs) + "' </dev/null >" + m_ssh +
            "/wirefilter.log 2>&1\n";
        std::ofstream(m_ssh + "/link.sh") << script;
        if (!Shell("bash " + m_ssh + "/link.sh >" + m_ssh + "/link.log 2>&1")) {
            std::fprintf(stderr, "RemoteImportBench: the delayed link could not be made (%s)\n",
                         (m_ssh + "/link.log").c_str());
            return;
        }
        m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        for (int i = 0; i < 300 && !Shell("ip netns exec " + m_near +
                                          " ping -c1 -W1 10.213.77.2 >/dev/null 2>&1");
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_slowSshd = StartSshd(m_slow, "10.213.77.2", 2222);
        if (m_slowSshd > 0)
            AddComputer("SLOW", "10.213.77.2", 2222);
    }

    std::string m_here, m_far, m_ssh, m_lines;
    std::string m_hub, m_near, m_slow;
    int m_port = 0;
    int m_home = -1;
    pid_t m_loopSshd = 0;
    pid_t m_slowSshd = 0;
};

BenchNetwork& Network() {
    static BenchNetwork network;
    return network;
}

void EmptyTheSchedule(const std::string& root) {
    Shell(Ctl(root) + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries\\root' >/dev/null 2>&1");
    Shell(Ctl(root) + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries' --value root >/dev/null 2>&1");
}

int RunImport(const std::string& computer, bool replace, uint64_t& roundTrips) {
    std::vector<std::string> words = {"kelvantab"};
    if (!computer.empty())
        words.insert(words.end(), {"--computer", computer});
    words.insert(words.end(), {"import", "root", Network().Lines(), "--no-notify"});
    if (replace)
        words.push_back("--replace");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Invocation invocation;
    if (!invocation.Parse(static_cast<int>(words.size()), argv.data()))
        return -1;
    int status = -1;
    {
        platform::ScopedCallBound bound(platform::DeadlineBound(invocation.timeoutSeconds * 1000));
        status = ImportCommand(invocation);
    }
    roundTrips = 0;
    std::shared_ptr<platform::remote::RemoteSession> session;
    if (!computer.empty() &&
        platform::Succeeded(
            platform::remote::SessionPool::Instance().Get(platform::FromUtf8(computer), session)))
        roundTrips = session->RoundTrips();
    platform::CloseRemoteSessions();
    return status;
}

void Import(benchmark::State& state, const std::string& computer, bool replace) {
    BenchNetwork& network = Network();
    if (!network.Has(computer)) {
        state.SkipWithError("this computer cannot be reached here");
        return;
    }
    platform::SetMessageHandler([](const platform::MessageRequest& request) {
        std::fprintf(stderr, "%s\n", platform::ToUtf8(request.text).c_str());
        return platform::MessageAnswer::Ok;
    });
    const std::string root = computer.empty() ? network.Here() : network.Far();
    network.EnterNear(computer == "SLOW");
    uint64_t trips = 0;
    uint64_t totalTrips = 0;
    uint64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!replace)
            EmptyTheSchedule(root);
        else if (runs == 0)
            RunImport(computer, false, trips);
        state.ResumeTiming();
        if (RunImport(computer, replace, trips) != 0) {
            state.SkipWithError("the import failed");
            break;
        }
        totalTrips += trips;
        ++runs;
    }
    network.EnterNear(false);
    state.counters["round_trips"] = runs == 0 ? 0.0 : static_cast<double>(totalTrips) / runs;
    state.counters["lines"] = kLines;
}

void BM_Import(benchmark::State& state, const char* computer) {
    Import(state, computer, false);
}
void BM_ImportReplace(benchmark::State& state, const char* computer) {
    Import(state, computer, true);
}

BENCHMARK_CAPTURE(BM_Import, itself, "")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Import, localBridge, "NEAR")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Import, ssh, "LOOP")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_Import, ssh50ms, "SLOW")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ImportReplace, itself, "")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ImportReplace, localBridge, "NEAR")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_ImportReplace, ssh, "LOOP")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_ImportReplace, ssh50ms, "SLOW")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
