/*
 * Runs the real manager and service as child processes and gives tests the means to drive them.
 * SetUp lays out the installed program and a work folder, StartManager brings up platformd on the
 * test's root, and InstallAndStart needs that manager to be running. Commands go through a shell,
 * with their output sent to files, while states are read by polling the service control calls.
 * StopManager ends what StartManager put in m_manager, and TearDown calls it for tests that did
 * not.
 */
#include "ManagedComputer.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Sync.h"
#include "service/Notification.h"
#include "store/EntryRegistry.h"

#include <filesystem>
#include <fstream>

using platform::Succeeded;

namespace {

// Makes one shell word of any text. Inside single quotes just the quote itself is special, so it
// is written as close, escaped quote, reopen: it's becomes 'it'\''s'. An empty text becomes '' and
// remains an argument.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

} // namespace

void ManagedComputer::SetUp() {
    ServiceFixture::SetUp();
    std::string systemDir;
    ASSERT_TRUE(Succeeded(platform::ToLinuxPath(platform::SystemDirectoryPath(), systemDir)));
    std::filesystem::create_directories(systemDir);
    m_program = systemDir + "/kelvand2.exe";
    std::filesystem::copy_file(KV_BIN_DIR "/kelvand2", m_program,
                               std::filesystem::copy_options::overwrite_existing);
    m_work = testsupport::MakeTestFolder("svc-marks");
    ASSERT_FALSE(m_work.empty());
    // Tasks may run under other accounts and must be able to leave their marks here.
    std::filesystem::permissions(m_work, std::filesystem::perms::all);
}

// The manager goes first, as it and its services may still be using the folders removed after it.
void ManagedComputer::TearDown() {
    StopManager();
    testsupport::RemoveTestFolder(m_work);
    ServiceFixture::TearDown();
}

// Returns without waiting. Callers in this file put "exec" before the command, so that it takes
// the shell's place and the pid in `info` is the command's own.
bool ManagedComputer::StartBackground(const std::string& command,
                                      platform::ProcessInfo& info) const {
    platform::StartupInfo startup;
    startup.flags = platform::StartfUseShowWindow;
    startup.showWindow = platform::ShowHide;
    return Succeeded(platform::CreateProcess(platform::FromUtf8(command), nullptr, nullptr, false,
                                             platform::NormalPriorityClass, startup, info));
}

// The signal is a name without SIG, or a number: "TERM" gives "kill -TERM 1234". It goes to that
// one process, not to its group.
bool ManagedComputer::Signal(const platform::ProcessInfo& info, const char* signal) {
    return RunShell("kill -" + std::string(signal) + " " + std::to_string(info.processId));
}

bool ManagedComputer::StartManager(const std::string& fakeTime, const std::string& extra) {
    std::string environment = extra.empty() ? "" : extra + " ";
    // With "@" in front libfaketime starts the clock at the given time and lets it run; without it
    // the clock would stand still. So "2026-01-05 10:30:57" gets the sign, while an offset such as
    // "+86400s" is passed as it is.
    if (!fakeTime.empty()) {
        // The steady clock stays real, so time-outs keep their length.
        environment += "LD_PRELOAD=" + std::string(FakeTimeLibrary) + " FAKETIME=" +
                       Quote(fakeTime[0] == '+' || fakeTime[0] == '-' ? fakeTime : "@" + fakeTime) +
                       " FAKETIME_DONT_FAKE_MONOTONIC=1 ";
    }
    // The output is appended, so a test that starts the manager twice keeps what the first one
    // printed.
    std::string command = "exec env " + environment + KV_BIN_DIR "/platformd --root " +
                          Quote(m_root) + " >> " + Quote(m_root + "/platformd.out") + " 2>&1";
    // Setup and command become one quoted argument, and Quote escapes the quotes already inside.
    // They are joined by a line break, so a setup command that fails does not keep the manager
    // from starting.
    if (!m_managerSetup.empty()) {
        // unshare runs the shell in its own process, so the manager keeps
        // the pid the test stops it by.
        command = "exec unshare --mount --propagation private sh -c " +
                  Quote(m_managerSetup + "\n" + command);
    }
    if (!StartBackground(command, m_manager)) {
        return false;
    }
    // The socket is the sign that the manager is up. If it does not appear, m_manager still holds
    // the process for StopManager to end.
    return Eventually([&] { return Exists(m_root + "/run/scm.sock"); });
}

bool ManagedComputer::StopManager() {
    if (m_manager.processId <= 0) {
        return true;
    }
    int status = 0;
    // A manager that ended by itself has been collected, and its pid may be
    // another program's by now (pids come round within minutes on a busy
    // machine): only one still running is signalled. It leads a process
    // group of its own, and a signal to the group reaches it without a
    // shell that could fail to start.
    platform::Status waited = platform::WaitForProcess(m_manager, 0, status);
    // The wait of 0 ms above merely asks: Timeout means the manager is still running.
    if (waited == platform::Status::Timeout) {
        platform::TerminateProcessGroup(m_manager, false);
        waited = platform::WaitForProcess(m_manager, 30000, status);
    }
    // The result of the forced end is not stored, so `waited` stays at Timeout and the caller gets
    // false: the manager did not stop on request.
    if (waited == platform::Status::Timeout) {
        platform::TerminateProcessGroup(m_manager, true);
        platform::WaitForProcess(m_manager, 10000, status);
    }
    // Forgets the pid, so that the call from TearDown after a test's own does nothing.
    m_manager = {};
    return Succeeded(waited);
}

// The argument is not quoted: the shell splits it, and a caller must quote special characters.
std::string ManagedComputer::RunProgram(const std::string& argument, int* status) const {
    return RunCommand(Quote(m_program) + " " + argument, status);
}

std::string ManagedComputer::CallPipeAs(uint32_t uid) const {
    return RunCommand(Quote(KV_BIN_DIR "/pipe_call") + " " + std::to_string(uid) + " " +
                      Quote(platform::ToUtf8(NotificationPipeName)) + " 2000");
}

// Calls share one output file and so must not overlap. Because of the "exec", `commandLine` has to
// be a single command: of "a; b" the second would never run. When the start fails, `status` is
// left untouched.
std::string ManagedComputer::RunCommand(const std::string& commandLine, int* status) const {
    const std::string out = m_work + "/program.out";
    std::filesystem::remove(out);
    platform::ProcessInfo info;
    if (!StartBackground("exec " + commandLine + " > " + Quote(out) + " 2>&1", info)) {
        return "<not started>";
    }
    int exitStatus = -1;
    platform::WaitForProcess(info, 15000, exitStatus);
    if (status) {
        *status = exitStatus;
    }
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

platform::ServiceHandle ManagedComputer::OpenKelvand() const {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (Succeeded(platform::OpenServiceManager(u"", platform::ManagerAllAccess, manager))) {
        platform::OpenService(manager, u"kelvand2", platform::ServiceAllAccess, service);
    }
    return service;
}

// A result of 0 means the state could not be read; real service states start at 1. WaitForState
// can therefore poll before the service exists.
uint32_t ManagedComputer::State() const {
    platform::ServiceStatusRecord status;
    platform::ServiceHandle service = OpenKelvand();
    if (!service.IsOpen() || !Succeeded(platform::QueryServiceStatus(service, status))) {
        return 0;
    }
    return status.currentState;
}

bool ManagedComputer::WaitForState(uint32_t state, uint32_t timeoutMs) const {
    return Eventually([&] { return State() == state; }, static_cast<int>(timeoutMs));
}

int64_t ManagedComputer::TimeToState(uint32_t control, uint32_t state, uint32_t timeoutMs) const {
    platform::ServiceHandle service = OpenKelvand();
    platform::ServiceStatusRecord status;
    const uint64_t request = platform::SteadyMilliseconds();
    if (!Succeeded(platform::ControlService(service, control, status))) {
        return -1;
    }
    for (;;) {
        // Taken before the query, so the query's own duration is not counted: a request at 1000
        // and a query sent at 1240 and answered at 1300 give 240.
        const uint64_t asked = platform::SteadyMilliseconds();
        if (Succeeded(platform::QueryServiceStatus(service, status)) &&
            status.currentState == state) {
            return static_cast<int64_t>(asked - request);
        }
        // Checked after the query, so the state is read at least once even with a time-out of 0.
        if (asked - request >= timeoutMs) {
            return -1;
        }
        platform::Sleep(10);
    }
}

bool ManagedComputer::InstallAndStart(const std::vector<std::u16string>& parameters) {
    const std::string out = RunProgram("-install");
    // The printed text decides, not the exit status; on failure it goes into the test's report.
    if (out.find("Quendel Software cron daemon installed") == std::string::npos) {
        ADD_FAILURE() << out;
        return false;
    }
    platform::ServiceHandle service = OpenKelvand();
    if (!Succeeded(platform::StartService(service, parameters))) {
        return false;
    }
    // A successful StartService does not yet mean the service is running.
    return WaitForState(platform::ServiceRunning, 30000);
}

void ManagedComputer::WriteEntryAt(const std::u16string& account, uint32_t number, int minute,
                                   const std::string& command, uint32_t enabled,
                                   uint32_t impersonate, const std::string& user,
                                   const std::string& password, uint32_t interact) const {
    // Schedule masks, lowest bit first: all 31 days, all 7 weekdays and all 12 months are set.
    // Hour 10 is bit 2 of byte 1, as 10 = 8 + 2.
    uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    uint8_t dow[1] = {0x7F};
    uint8_t hour[3] = {0, 0x04, 0}; // 10
    uint8_t minuteMask[8] = {};
    // Minute 31 sets bit 7 of byte 3, which is 0x80. `minute` must be 0 to 59, or the index can
    // leave the array.
    minuteMask[minute / 8] = static_cast<uint8_t>(1u << (minute % 8));
    uint8_t month[2] = {0xFF, 0x0F};
    ASSERT_EQ(WriteEntry(account, number, platform::FromUtf8(command), dom, dow, hour, minuteMask,
                         month, enabled, u"", impersonate, platform::FromUtf8(user), u"",
                         platform::FromUtf8(password), 0, 2, interact),
              0);
}

// Reports just whether the call went through; the bytes received are dropped.
platform::Status ManagedComputer::Notify() const {
    uint8_t response[80] = {};
    uint32_t bytes = 0;
    const platform::Status status = CallServicePipe(response, sizeof response, bytes);
    // The editor reads 80 of the 160 bytes and is told there was more.
    return status == platform::Status::MoreData ? platform::Status::Success : status;
}

bool ManagedComputer::Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// A missing file and an empty first line both give an empty string.
std::string ManagedComputer::FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A last line without a line feed counts too, so "a\nb" has 2; a missing file has 0.
int ManagedComputer::LineCount(const std::string& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}
