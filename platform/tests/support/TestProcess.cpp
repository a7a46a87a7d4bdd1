/*
 * Starts, watches and ends child processes for tests, and probes what the machine offers them.
 * Spawn does the fork and exec; the platformd and sshd starters build on it and poll every 10 ms
 * for a sign of readiness, giving up early when HasEnded reports the child gone. HasEnded leaves
 * the child uncollected, so its pid stays valid until Wait or Stop collects it, which may happen
 * once per child.
 */
#include "platform/tests/support/TestProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr gid_t NogroupGid = 65534;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ExitStatus(int status) {
    // Needs the status of a process that has ended: exit(3) gives 3, death by SIGKILL (9) gives
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string Program(const std::string& name) {
    return std::string(KV_BIN_DIR) + "/" + name;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath,
            const std::string& errPath, const std::string& root, uint32_t uid) {
    std::vector<char*> raw;
    for (const auto& a : argv) {
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Append mode lets both paths name one file: the two descriptors have separate offsets and
        // would otherwise write over each other. Opening happens before the change of user, so it
        // uses the test's own rights.
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!root.empty()) {
            ::setenv("PLATFORM_ROOT", root.c_str(), 1);
        }
        // The user id goes last, since giving it up also gives up the right to change the groups.
        if (uid != 0 &&
            (::setgroups(0, nullptr) < 0 || ::setgid(NogroupGid) < 0 || ::setuid(uid) < 0)) {
            ::_exit(126);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    // waitpid takes 0 and -1 as "any child" of a group or of all, so a failed Spawn's -1 must not
    // reach it.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return ExitStatus(status);
}

int Stop(pid_t pid, int limitMs) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return ExitStatus(status);
        }
        SleepMs(10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

bool HasEnded(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT keeps the exit status for a later Wait or Stop. With WNOHANG, si_pid stays 0 while
    // the child runs. A failing call, as for a pid already collected, counts as ended, so polling
    // loops stop.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid;
}

pid_t StartPlatformd(const std::string& root, const std::vector<std::string>& args,
                     const std::string& outPath, const std::string& errPath, bool& published) {
    std::vector<std::string> argv = {Program("platformd"), "--root", root};
    argv.insert(argv.end(), args.begin(), args.end());
    // Only the new manager's socket counts.
    const std::string socket = root + "/run/scm.sock";
    ::unlink(socket.c_str());
    published = false;
    const pid_t pid = Spawn(argv, outPath, errPath);
    // 3000 rounds of 10 ms make the 30 seconds. When they run out, the pid returned is of a
    // process that still runs, and the caller has to stop it although `published` is false.
    for (int i = 0; pid > 0 && i < 3000 && !HasEnded(pid); ++i) {
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0) {
            published = true;
            break;
        }
        SleepMs(10);
    }
    return pid;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool MachineGivesControlGroups(std::string& why) {
    std::string mount;
    std::istringstream mounts(ReadFile("/proc/self/mounts"));
    for (std::string device, point, type, rest; mounts >> device >> point >> type;) {
        std::getline(mounts, rest);
        if (type == "cgroup2") {
            mount = point;
            break;
        }
    }
    std::string own;
    std::istringstream groups(ReadFile("/proc/self/cgroup"));
    for (std::string line; std::getline(groups, line);) {
        // The cgroup v2 entry has this prefix: "0::/user.slice" gives "/user.slice". Lines of v1
        // hierarchies have other numbers and are passed over.
        if (line.compare(0, 3, "0::") == 0) {
            own = line.substr(3);
        }
    }
    if (mount.empty() || own.empty()) {
        why = "no cgroup2 file system is mounted here";
        return false;
    }
    // Creating a group is the test itself, as it meets both a read-only mount and missing rights.
    // The pid in the name keeps tests running side by side apart.
    const std::string probe =
        mount + (own == "/" ? "" : own) + "/probe-" + std::to_string(getpid());
    if (::mkdir(probe.c_str(), 0755) != 0) {
        why = "cannot create a control group below " + mount + own + ": " + std::strerror(errno);
        return false;
    }
    ::rmdir(probe.c_str());
    return true;
}

bool IsAlive(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain ")" or spaces, so the last ")"
    // ends it. In "42 (sh) Z 1" that is index 6, and the state is at index 8. A missing process
    // reads as empty text and so is not alive.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // Port 0 in the zeroed address makes the kernel pick a free port, which getsockname reads
    // back. Closing the socket gives up the claim, so another program can take the port before the
    // caller binds it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool IsListeningOnLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

pid_t StartLoopbackSshd(const std::string& dir, const std::string& config, int& port) {
    const std::string configPath = dir + "/sshd_config";
    const std::string logPath = dir + "/sshd.log";
    ::mkdir("/run/sshd", 0755);
    for (int attempt = 0; attempt < 10; ++attempt) {
        port = FreeLoopbackPort();
        if (port <= 0) {
            continue;
        }
        // Port comes first because a Match block in `config` would take in the lines after it, and
        // Port is not allowed there.
        std::ofstream(configPath, std::ios::trunc) << "Port " << port << "\n" << config;
        std::ofstream(logPath, std::ios::trunc).close();
        // -D keeps sshd in the foreground, so this pid remains the server's; -e sends its messages
        // to standard error and thus to the log searched below.
        const pid_t pid =
            Spawn({"/usr/sbin/sshd", "-D", "-e", "-f", configPath}, "/dev/null", logPath);
        if (pid <= 0) {
            return -1;
        }
        const std::string listening =
            "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
        // Generous: only an sshd that never comes waits it out.
        for (int waited = 0; waited < 30000 && !HasEnded(pid); waited += 10) {
            if (ReadFile(logPath).find(listening) != std::string::npos) {
                return pid;
            }
            SleepMs(10);
        }
        // It could not bind (the port was taken meanwhile) or never said so.
        Stop(pid, 5000);
    }
    return -1;
}

} // namespace testsupport
