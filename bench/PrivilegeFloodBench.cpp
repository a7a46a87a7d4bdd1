// What non-administrators who flood a door cost an administrator: the call
// latency of an administrator's Clock request on the service's control pipe
// (the real ControlPipe, in this process) and of an OpenManager request to
// the real platformd, quiet and with 12 flooders. A flooder is a process of
// an account made for the run (removed after it) that connects, waits for
// the answer and closes (--style close: closes at once), as fast as it can,
// never stopping.
//
//   PrivilegeFloodBench [--calls N] [--flooders N] [--style wait|close]
//                       [--platformd PROGRAM]   (another build's, to compare)
//
// Prints one line per door and load: median, 99th percentile and the
// slowest call in milliseconds, how many calls failed, and how many were
// made (each load gets a minute at most).

#include "platform/common/Text.h"
#include "platform/common/UnixSocket.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/PipeName.h"
#include "platform/root/Root.h"
#include "platform/scm/ServiceControl.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/ui/MessageBox.h"
#include "service/ControlPipe.h"
#include "store/ControlProtocol.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
    int failed = 0;
    int made = 0; // calls made before the minute ran out
};

// The calls made within a minute at most: a door that a flood has shut
// would otherwise keep the run (and its account) for ever.
Figures Measure(int calls, const std::function<bool()>& call) {
    std::vector<double> ms;
    Figures figures;
    const auto end = Clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < calls && Clock::now() < end; ++i) {
        const auto start = Clock::now();
        figures.failed += call() ? 0 : 1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    figures.medianMs = ms[ms.size() / 2];
    figures.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    figures.maxMs = ms.back();
    figures.made = static_cast<int>(ms.size());
    return figures;
}

void Print(const char* door, int flooders, const Figures& f) {
    std::printf("%-28s flooders %2d: median %8.3f ms  p99 %8.3f ms  max %8.3f ms  failed %d"
                "  calls %d\n",
                door, flooders, f.medianMs, f.p99Ms, f.maxMs, f.failed, f.made);
    std::fflush(stdout);
}

// Whether flooders wait for the door's answer before they close (as a
// client does) or close at once and connect again.
bool g_waitForAnswer = true;

// Connects to a Unix socket and waits up to a second for its first message.
void FloodOnce(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    timeval second = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        g_waitForAnswer) {
        char byte[64];
        [[maybe_unused]] ssize_t n = ::recv(fd, byte, sizeof byte, 0);
    }
    ::close(fd);
}

std::vector<pid_t> StartFlooders(int count, uid_t uid, gid_t gid, const std::string& path) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                _exit(1);
            }
            for (;;) {
                FloodOnce(path);
            }
        }
        pids.push_back(pid);
    }
    return pids;
}

void StopFlooders(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

bool ControlCall() {
    ControlRequest request;
    request.kind = ControlKind::Clock;
    const std::vector<uint8_t> bytes = EncodeControlRequest(request);
    std::vector<uint8_t> reply(MaxControlReplySize);
    uint32_t read = 0;
    return platform::Succeeded(platform::CallNamedPipe(
        ControlPipeName, bytes.data(), static_cast<uint32_t>(bytes.size()), reply.data(),
        static_cast<uint32_t>(reply.size()), read, 30000));
}

bool ManagerCall() {
    platform::ServiceHandle manager;
    return platform::Succeeded(
        platform::OpenServiceManager(u"", platform::ManagerReadAccess, manager));
}

} // namespace

int main(int argc, char** argv) {
    int calls = 300;
    int flooders = 12;
    std::string daemonProgram = std::string(KV_BIN_DIR) + "/platformd";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0) {
            calls = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--platformd") == 0) {
            daemonProgram = argv[++i];
        } else if (std::strcmp(argv[i], "--style") == 0) {
            g_waitForAnswer = std::strcmp(argv[++i], "close") != 0;
        } else if (std::strcmp(argv[i], "--flooders") == 0) {
            flooders = std::max(0, std::atoi(argv[++i]));
        }
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "PrivilegeFloodBench: run it as root (it makes an account)\n");
        return 1;
    }
    platform::SetMessageHandler(
        [](const platform::MessageRequest&) { return platform::MessageAnswer::Ok; });
    std::string root = (std::filesystem::temp_directory_path() / "kv-flood-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    platform::Root::Use(root);
    platform::Root::Initialise(root, u"FLOODPC");
    const std::string user = "kvf" + std::to_string(std::random_device{}() % 100000);
    if (std::system(("useradd -M -N -s /usr/sbin/nologin " + user).c_str()) != 0) {
        return 1;
    }
    const passwd* account = getpwnam(user.c_str());
    const uid_t uid = account != nullptr ? account->pw_uid : 0;
    const gid_t gid = account != nullptr ? account->pw_gid : 0;
    int status = 0;
    if (uid != 0 && ControlPipe::Instance().Start()) {
        platform::PipeName name;
        platform::PipeName::Parse(ControlPipeName, name);
        Print("control pipe", 0, Measure(calls, ControlCall));
        const std::vector<pid_t> pids = StartFlooders(flooders, uid, gid, name.SocketFile());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Print("control pipe", flooders, Measure(calls, ControlCall));
        StopFlooders(pids);
        ControlPipe::Instance().Stop();
    } else {
        status = 1;
    }

    // The manager: platformd of the same root, stopped by its process id.
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        ::execl(daemonProgram.c_str(), "platformd", "--root", root.c_str(), nullptr);
        _exit(127);
    }
    const std::string socket = root + "/run/scm.sock";
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (uid != 0 && std::filesystem::exists(socket)) {
        Print("manager (OpenSCManager)", 0, Measure(calls, ManagerCall));
        const std::vector<pid_t> pids = StartFlooders(flooders, uid, gid, socket);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Print("manager (OpenSCManager)", flooders, Measure(calls, ManagerCall));
        StopFlooders(pids);
    } else {
        status = 1;
    }
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    std::system(("userdel " + user + " 2>/dev/null").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
