// SIGTERM to platformd: the services that take shutdown get it, those that
// take only stop are stopped, and one that will not stop is killed once the
// bound has passed; then the manager ends.
#include "ManagerFixture.h"

#include "platform/common/Text.h"
#include "platform/tests/support/TestFolder.h"
#include "platform/tests/support/TestProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace platform;

namespace {

// Returns the pid of the first process in the trace, or 0 if no PROCESS line was written;
// ProcessRuns takes 0 as not running.
int ProcessOf(const std::vector<std::string>& trace) {
    for (const auto& line : trace) {
        if (line.rfind("PROCESS ", 0) == 0) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

// Alive and not a zombie: the manager reaps its services, so a dead one is gone.
bool ProcessRuns(int pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. The test for a positive
    // pid comes first because kill with 0 addresses the caller's own process group and would
    // succeed.
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Running at all, for a process whose parent is gone: once killed it may stay
// a zombie for a while, until whoever adopted it collects it.
bool Lives(int pid) {
    const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

class ManagerShutdown : public ManagerFixture {};

TEST_F(ManagerShutdown, SigtermStopsTheServicesAndEndsTheManager) {
    ASSERT_EQ(Register("polite"), Status::Success);
    ASSERT_EQ(Register("stoponly"), Status::Success);
    ASSERT_EQ(Register("pausedone"), Status::Success);
    ASSERT_EQ(StartService(Open("polite"), {}), Status::Success);
    // This service does not accept shutdown, so the manager has to fall back on an ordinary stop
    // for it.
    ASSERT_EQ(StartService(Open("stoponly"), {u"--no-shutdown"}), Status::Success);
    ServiceHandle paused = Open("pausedone");
    ASSERT_EQ(StartService(paused, {}), Status::Success);
    for (const char* name : {"polite", "stoponly", "pausedone"}) {
        WaitForState(name, ServiceRunning);
    }
    ServiceStatusRecord status;
    // A paused service is not running but still has to be told of the shutdown.
    ASSERT_EQ(ControlService(paused, ControlPause, status), Status::Success);
    WaitForState("pausedone", ServicePaused);
    const int pids[] = {ProcessOf(Trace("polite")), ProcessOf(Trace("stoponly")),
                        ProcessOf(Trace("pausedone"))};

    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(StopDaemon(), 0);
    // The manager must end as soon as its services have, without sitting out a fixed delay.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));

    // In the traces 5 is the shutdown control and 1 the stop: a service gets the one it accepts,
    // and the one without shutdown must not see a 5.
    EXPECT_TRUE(HasLine(Trace("polite"), "CONTROL 5"));
    EXPECT_TRUE(HasLine(Trace("stoponly"), "CONTROL 1"));
    EXPECT_FALSE(HasLine(Trace("stoponly"), "CONTROL 5"));
    EXPECT_TRUE(HasLine(Trace("pausedone"), "CONTROL 5"));
    for (const char* name : {"polite", "stoponly", "pausedone"}) {
        EXPECT_TRUE(HasLine(Trace(name), "STOPPED")) << name;
    }
    for (int pid : pids) {
        EXPECT_FALSE(ProcessRuns(pid)) << pid;
    }
    struct stat info;
    // The manager removes its socket when it ends, so stat has to fail.
    EXPECT_NE(::stat((m_root + "/run/scm.sock").c_str(), &info), 0);
}

TEST_F(ManagerShutdown, AServiceThatWillNotStopIsKilledAtTheBound) {
    ASSERT_EQ(StopDaemon(), 0);
    // A short bound keeps the test quick, since this service will use it up entirely.
    StartDaemon({"--shutdown-timeout-ms", "1000"});
    ASSERT_EQ(Register("stubborn"), Status::Success);
    ASSERT_EQ(StartService(Open("stubborn"), {u"--ignore-stop"}), Status::Success);
    WaitForState("stubborn", ServiceRunning);
    const int pid = ProcessOf(Trace("stubborn"));
    ASSERT_TRUE(ProcessRuns(pid));

    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(StopDaemon(), 0);
    const auto took = std::chrono::steady_clock::now() - begun;
    // The lower limit shows that the service was given its time before it was killed; it lies 100
    // ms below the bound to allow for loose timing.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_TRUE(HasLine(Trace("stubborn"), "CONTROL 5"));
    // The service was told to shut down but never reported stopped, so it ended by being killed.
    EXPECT_FALSE(HasLine(Trace("stubborn"), "STOPPED"));
    EXPECT_FALSE(ProcessRuns(pid));
}

TEST_F(ManagerShutdown, AServiceStillStartingIsStoppedOnceItRuns) {
    ASSERT_EQ(Register("starting"), Status::Success);
    // Lingers while start pending, when it takes no controls, and the manager is told to end right
    // after the start is answered. It has to hold the shutdown back until the service can accept
    // it.
    ASSERT_EQ(StartService(Open("starting"), {u"--linger=300"}), Status::Success);
    EXPECT_EQ(StopDaemon(), 0);
    // Read after the manager has ended, so what the service wrote up to its stop is already there.
    const auto trace = Trace("starting");
    EXPECT_TRUE(HasLine(trace, "CONTROL 5"));
    EXPECT_TRUE(HasLine(trace, "STOPPED"));
}

// A test that gives up on the manager's stop and kills the manager alone
// leaves its services running (each in a session of its own, their parent
// gone) in the root; the end of the test's folder ends them with it.
TEST_F(ManagerShutdown, ServicesLeftByAManagerKilledAloneEndWithTheTestsFolder) {
    ASSERT_EQ(Register("stubborn"), Status::Success);
    ASSERT_EQ(StartService(Open("stubborn"), {u"--ignore-stop"}), Status::Success);
    WaitForState("stubborn", ServiceRunning);
    const int pid = ProcessOf(Trace("stubborn"));
    ASSERT_TRUE(ProcessRuns(pid));
    ::kill(m_daemonPid, SIGKILL);
    testsupport::Wait(m_daemonPid);
    m_daemonPid = 0;
    ASSERT_TRUE(Lives(pid));

    testsupport::RemoveTestFolder(m_root);
    EXPECT_FALSE(Lives(pid));
    EXPECT_TRUE(testsupport::ProcessesIn(m_root).empty());
    EXPECT_FALSE(std::filesystem::exists(m_root));
}

// A test program killed before its clean-up (a crash, ctest's time-out)
// leaves nothing either: the watchdog ends what works in its folder and
// removes the folder.
TEST(TestFolderWatchdog, EndsWhatAKilledTestProgramLeft) {
    const std::string here = testsupport::MakeTestFolder("kv-watchdog");
    ASSERT_FALSE(here.empty());
    const pid_t user =
        testsupport::Spawn({testsupport::Program("folder_user")}, here + "/out", here + "/err");
    ASSERT_GT(user, 0);
    EXPECT_EQ(testsupport::Wait(user), 128 + SIGKILL);
    std::string left = testsupport::ReadFile(here + "/out");
    ASSERT_FALSE(left.empty()) << testsupport::ReadFile(here + "/err");
    left.pop_back();
    // Bounded far above the watchdog's work, which follows the kill at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((std::filesystem::exists(left) || !testsupport::ProcessesIn(left).empty()) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(testsupport::ProcessesIn(left).empty());
    testsupport::RemoveTestFolder(here);
}
