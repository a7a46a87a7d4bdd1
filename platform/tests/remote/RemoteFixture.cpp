#include "RemoteFixture.h"

#include "platform/remote/Remote.h"
#include "platform/root/Root.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace remotetest {

std::string Program(const std::string& name) {
    return std::string(KV_BIN_DIR) + "/" + name;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath,
            const std::string& root) {
    std::vector<char*> raw;
    for (const auto& a : argv) {
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        if (!root.empty()) {
            ::setenv("PLATFORM_ROOT", root.c_str(), 1);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

int Stop(pid_t pid, int limitMs) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app);
    out << text;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& root) {
    char pattern[] = "/tmp/kv-run-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::vector<char*> raw;
    for (const auto& a : argv) {
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!root.empty()) {
            ::setenv("PLATFORM_ROOT", root.c_str(), 1);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadFile(dir + "/out");
    result.err = ReadFile(dir + "/err");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

std::string MakeTempFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

std::vector<pid_t> ChildrenNamed(const std::string& name) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        // /proc/PID/stat: "PID (COMM) STATE PPID ..."
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && comm == name.substr(0, 15) && state != "Z") {
            found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace remotetest

void RemoteFixture::SetUp() {
    m_alpha = remotetest::MakeTempFolder("kv-alpha");
    m_beta = remotetest::MakeTempFolder("kv-beta");
    ASSERT_FALSE(m_alpha.empty());
    ASSERT_FALSE(m_beta.empty());
    ASSERT_EQ(Root::Initialise(m_beta, u"BETA"), Status::Success);
    ASSERT_EQ(Root::Initialise(m_alpha, u"ALPHA"), Status::Success);
    Root::Use(m_alpha);
    AddToMap("workgroup LAB\ncomputer BETA local " + m_beta + "\n");
}

void RemoteFixture::TearDown() {
    CloseRemoteSessions();
    for (pid_t pid : m_daemons) {
        remotetest::Stop(pid);
    }
    m_daemons.clear();
    std::error_code ignored;
    std::filesystem::remove_all(m_alpha, ignored);
    std::filesystem::remove_all(m_beta, ignored);
}

pid_t RemoteFixture::StartDaemon(const std::string& root) {
    const std::string socket = root + "/run/scm.sock";
    ::unlink(socket.c_str());
    const pid_t pid =
        remotetest::Spawn({remotetest::Program("platformd"), "--root", root, "--start-timeout-ms",
                           "5000", "--control-timeout-ms", "5000", "--shutdown-timeout-ms", "5000"},
                          root + "/platformd.log");
    m_daemons.push_back(pid);
    for (int i = 0; i < 1000; ++i) {
        struct stat info {};
        if (::stat(socket.c_str(), &info) == 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "platformd did not publish its socket: "
                  << remotetest::ReadFile(root + "/platformd.log");
    return pid;
}

void RemoteFixture::AddToMap(const std::string& lines) {
    remotetest::WriteFile(m_alpha + "/netmap", lines);
}

void RemoteFixture::AddSetting(const std::string& root, const std::string& line) {
    remotetest::WriteFile(root + "/platform.conf", line + "\n");
}
