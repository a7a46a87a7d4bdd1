#include "ManagerFixture.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Starts argv with stdout and stderr to files (or /dev/null); its pid.
int Spawn(const std::vector<std::string>& argv, const std::string& outPath,
          const std::string& errPath, uint32_t uid = 0) {
    std::vector<char*> raw;
    for (const auto& a : argv) {
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (uid != 0 && (::setgroups(0, nullptr) < 0 || ::setgid(65534) < 0 || ::setuid(uid) < 0)) {
            ::_exit(126);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

std::string ManagerFixture::Program(const std::string& name) {
    return std::string(KV_BIN_DIR) + "/" + name;
}

void ManagerFixture::SetUp() {
    char pattern[] = "/tmp/scmtest-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Others than root must reach the socket for their queries.
    ::chmod(m_root.c_str(), 0755);
    Root::Use(m_root);
    ASSERT_EQ(Root::Initialise(m_root, u"SCMTEST"), Status::Success);
    StartDaemon();
}

void ManagerFixture::TearDown() {
    if (m_daemonPid > 0) {
        StopDaemon();
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

void ManagerFixture::StartDaemon(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = {Program("platformd"),
                                     "--root",
                                     m_root,
                                     "--start-timeout-ms",
                                     "3000",
                                     "--control-timeout-ms",
                                     "5000",
                                     "--shutdown-timeout-ms",
                                     "5000"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    // A manager that was killed leaves its socket behind; only the new one's counts.
    ::unlink((m_root + "/run/scm.sock").c_str());
    m_daemonPid = Spawn(argv, "/dev/null", m_root + "/platformd.log");
    ASSERT_GT(m_daemonPid, 0);
    const std::string socket = m_root + "/run/scm.sock";
    for (int i = 0; i < 1000; ++i) {
        struct stat info;
        if (::stat(socket.c_str(), &info) == 0) {
            return;
        }
        ASSERT_TRUE(DaemonAlive()) << ReadFile(m_root + "/platformd.log");
        SleepMs(10);
    }
    FAIL() << "platformd did not publish its socket";
}

bool ManagerFixture::DaemonAlive() {
    int status = 0;
    return m_daemonPid > 0 && ::waitpid(m_daemonPid, &status, WNOHANG) == 0;
}

int ManagerFixture::StopDaemon(int limitMs) {
    ::kill(m_daemonPid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (::waitpid(m_daemonPid, &status, WNOHANG) == m_daemonPid) {
            m_daemonPid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        SleepMs(10);
    }
    ::kill(m_daemonPid, SIGKILL);
    ::waitpid(m_daemonPid, &status, 0);
    m_daemonPid = 0;
    ADD_FAILURE() << "platformd did not end in time";
    return -1;
}

Status ManagerFixture::Register(const std::string& name, uint32_t startType,
                                const std::string& program) {
    ServiceHandle manager = OpenManager();
    ServiceConfig config;
    config.name = FromUtf8(name);
    config.displayName = FromUtf8("Test service " + name);
    config.binaryPath = FromUtf8(Program(program));
    config.startType = startType;
    ServiceHandle service;
    return CreateService(manager, config, ServiceAllAccess, service);
}

ServiceHandle ManagerFixture::OpenManager() {
    ServiceHandle manager;
    EXPECT_EQ(OpenServiceManager(u"", ManagerAllAccess, manager), Status::Success);
    return manager;
}

ServiceHandle ManagerFixture::Open(const std::string& name, uint32_t access) {
    ServiceHandle manager = OpenManager();
    ServiceHandle service;
    EXPECT_EQ(OpenService(manager, FromUtf8(name), access, service), Status::Success) << name;
    return service;
}

ServiceStatusRecord ManagerFixture::Query(const std::string& name) {
    ServiceStatusRecord status;
    EXPECT_EQ(QueryServiceStatus(Open(name, ServiceReadAccess), status), Status::Success);
    return status;
}

ServiceStatusRecord ManagerFixture::WaitForState(const std::string& name, uint32_t state,
                                                 int limitMs) {
    ServiceHandle service = Open(name, ServiceReadAccess);
    ServiceStatusRecord status;
    for (int waited = 0; waited < limitMs; waited += 10) {
        if (Succeeded(QueryServiceStatus(service, status)) && status.currentState == state) {
            return status;
        }
        SleepMs(10);
    }
    ADD_FAILURE() << name << " did not reach state " << state << " (last " << status.currentState
                  << ")";
    return status;
}

std::string ManagerFixture::ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ManagerFixture::Trace(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_root + "/" + name + ".trace"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool ManagerFixture::WaitForTrace(const std::string& name, const std::string& prefix, int limitMs) {
    for (int waited = 0; waited < limitMs; waited += 10) {
        for (const auto& line : Trace(name)) {
            if (line.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        SleepMs(10);
    }
    return false;
}

ManagerFixture::ProgramResult ManagerFixture::Run(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  uint32_t uid) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string base = m_root + "/run-" + std::to_string(++m_runs);
    ::unlink((base + ".err").c_str());
    const int pid = Spawn(argv, base + ".out", base + ".err", uid);
    ProgramResult result;
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
        result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = ReadFile(base + ".out");
    result.err = ReadFile(base + ".err");
    return result;
}

ManagerFixture::ProgramResult ManagerFixture::Ctl(const std::vector<std::string>& args,
                                                  uint32_t uid) {
    std::vector<std::string> all = {"--root", m_root};
    all.insert(all.end(), args.begin(), args.end());
    return Run(Program("platformctl"), all, uid);
}
