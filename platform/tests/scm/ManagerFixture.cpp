/*
 * Gives each test its own root folder and a platformd child working on it, and drives that manager
 * both through the client API in this process and by running platformctl. SetUp creates the root
 * and starts the daemon, and a test may stop it and start it again with other options. m_root and
 * m_daemonPid tie the helpers together: sockets, logs, traces and captured output are found under
 * the root, and a pid of 0 means there is no daemon to stop. State and trace changes are awaited
 * by polling every 10 ms.
 */
#include "ManagerFixture.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestFolder.h"
#include "platform/tests/support/TestProcess.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

} // namespace

std::string ManagerFixture::Program(const std::string& name) {
    return testsupport::Program(name);
}

void ManagerFixture::SetUp() {
    m_root = testsupport::MakeTestFolder("kv-scm");
    ASSERT_FALSE(m_root.empty());
    // Others than root must reach the socket for their queries.
    ::chmod(m_root.c_str(), 0755);
    Root::Use(m_root);
    ASSERT_EQ(Root::Initialise(m_root, u"SCMTEST"), Status::Success);
    StartDaemon();
}

void ManagerFixture::TearDown() {
    // googletest runs this even after a fatal failure in SetUp, so there may be no daemon; a test
    // that stopped or killed it itself leaves 0 here too.
    if (m_daemonPid > 0) {
        StopDaemon();
    }
    testsupport::RemoveTestFolder(m_root);
}

void ManagerFixture::StartDaemon(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--start-timeout-ms",    "3000",
                                     "--control-timeout-ms",  "5000",
                                     "--shutdown-timeout-ms", "5000"};
    // Callers' options go last so that they override the defaults: a test passing
    // --shutdown-timeout-ms 1000 relies on it replacing the 5000 above.
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    bool published = false;
    // The pid is stored before the checks, so a daemon that started but never published its socket
    // is still stopped by TearDown.
    m_daemonPid = testsupport::StartPlatformd(m_root, args, "/dev/null", m_root + "/platformd.log",
                                              published);
    ASSERT_GT(m_daemonPid, 0);
    ASSERT_TRUE(published) << "platformd did not publish its socket: "
                           << ReadFile(m_root + "/platformd.log");
}

// With WNOHANG, waitpid gives 0 only while the child still runs. If it has ended, this call reaps
// it and drops its exit status.
bool ManagerFixture::DaemonAlive() {
    int status = 0;
    return m_daemonPid > 0 && ::waitpid(m_daemonPid, &status, WNOHANG) == 0;
}

int ManagerFixture::StopDaemon(int limitMs) {
    const int status = testsupport::Stop(m_daemonPid, limitMs);
    // Cleared even when the stop timed out, so that TearDown does not stop the same pid again.
    m_daemonPid = 0;
    if (status == -1) {
        ADD_FAILURE() << "platformd did not end in time";
    }
    return status;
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
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; on
    // failure the test goes on with the handle as it is.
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
    // Only the sleeps count towards limitMs, not the time of the queries; a limit of 25 gives
    // three polls, at 0, 10 and 20. A state that lasts less than one pause can be missed.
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
    return testsupport::ReadFile(path);
}

std::vector<std::string> ManagerFixture::Trace(const std::string& name) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(m_root + "/" + name + ".trace"));
    // The last line may lack its newline if the service is still writing, and is returned as far
    // as it got.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Records no failure on a timeout, unlike WaitForState, so the caller has to check the result.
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

bool ManagerFixture::WaitUntil(const std::function<bool()>& done, int limitMs) {
    // A clock deadline, since `done` may itself be slow, for instance when it forks a child. It is
    // evaluated at least once, even with a limit of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        SleepMs(10);
    }
    return true;
}

ManagerFixture::ProgramResult ManagerFixture::Run(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  uint32_t uid) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // A new number for each run keeps earlier outputs: the first run writes run-1.out and
    // run-1.err.
    const std::string base = m_root + "/run-" + std::to_string(++m_runs);
    ::unlink((base + ".out").c_str());
    ::unlink((base + ".err").c_str());
    ProgramResult result;
    result.exitStatus =
        testsupport::Wait(testsupport::Spawn(argv, base + ".out", base + ".err", "", uid));
    // Read only after Wait has returned, when the program has written all its output.
    result.out = ReadFile(base + ".out");
    result.err = ReadFile(base + ".err");
    return result;
}

ManagerFixture::ProgramResult ManagerFixture::Ctl(const std::vector<std::string>& args,
                                                  uint32_t uid) {
    // The root option precedes the caller's words: {"sc", "query", "x"} runs as platformctl --root
    // <m_root> sc query x.
    std::vector<std::string> all = {"--root", m_root};
    all.insert(all.end(), args.begin(), args.end());
    return Run(Program("platformctl"), all, uid);
}
