#include "ManagedComputer.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/eventlog/EventLog.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/sync/Clock.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using platform::Succeeded;

// Monday 2026-01-05, three seconds before 10:31.
constexpr char kBeforeBoundary[] = "2026-01-05 10:30:57";

class EndToEnd : public ManagedComputer {
protected:
    bool KeyExists(const std::u16string& path) const {
        platform::RegistryKey key;
        return Succeeded(Hive().Open(path, key));
    }
    size_t Count(uint32_t id) const {
        auto ids = ServiceEventIds();
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }
    // The service's messages so far, for a failure to say what happened.
    std::string EventIdsText() const {
        std::string text;
        char id[16];
        for (uint32_t eventId : ServiceEventIds()) {
            std::snprintf(id, sizeof id, " %08X", eventId);
            text += id;
        }
        return "service messages:" + text;
    }
    std::vector<platform::EventRecord> TaskRuns() const {
        std::vector<platform::EventRecord> runs;
        for (auto& record : ServiceEvents()) {
            if (record.eventId == MsgTaskRun) {
                runs.push_back(record);
            }
        }
        return runs;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void WriteEntryEveryMinute(const std::u16string& account, uint32_t number,
                               const std::string& command) const {
        uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F}, dow[1] = {0x7F}, hour[3] = {0xFF, 0xFF, 0xFF},
                minute[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
                month[2] = {0xFF, 0x0F};
        ASSERT_EQ(WriteEntry(account, number, platform::FromUtf8(command), dom, dow, hour, minute,
                             month, 1, u"", 0, u"", u"", u"", 0, 2, 0),
                  0);
    }
    bool StartDebugInstance(const std::string& out, platform::ProcessInfo& info);
    void ExpectOrderlyDebugStop(const char* signal);
};

TEST_F(EndToEnd, InstallRegistersTheServiceAndItsKeys) {
    ASSERT_TRUE(StartManager());
    const std::string out = RunProgram("/INSTALL");
    EXPECT_EQ(out, "Quendel Software cron daemon installed\n");
    platform::ServiceHandle service = OpenKelvand();
    ASSERT_TRUE(service.IsOpen());
    platform::ServiceConfig config;
    ASSERT_TRUE(Succeeded(platform::QueryServiceConfig(service, config)));
    EXPECT_EQ(config.name, u"kelvand2");
    EXPECT_EQ(config.displayName, u"Quendel Software cron daemon");
    EXPECT_EQ(config.serviceType, 0x110u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 1u);
    // The running program's own path, as the drive map names it.
    EXPECT_TRUE(platform::EqualsNoCase(config.binaryPath, u"C:\\WINNT\\System32\\kelvand2.exe"))
        << platform::ToUtf8(config.binaryPath);
    EXPECT_TRUE(KeyExists(EntriesKey));
    EXPECT_TRUE(KeyExists(AllowKey));
    PasswordPublicKey key;
    EXPECT_EQ(GetPasswordPublicKey(u"", key), 1);

    // A second install finds the name taken and still leaves the keys.
    EXPECT_NE(RunProgram("-install").find("CreateService failed - "), std::string::npos);
}

TEST_F(EndToEnd, InstallWithoutAManagerStillCreatesTheKeys) {
    const std::string out = RunProgram("-install");
    EXPECT_EQ(out.rfind("OpenSCManager failed - The RPC server is unavailable. (0x6ba)\n", 0), 0u)
        << out;
    EXPECT_EQ(out.find("installed"), std::string::npos);
    EXPECT_TRUE(KeyExists(EntriesKey));
    EXPECT_TRUE(KeyExists(AllowKey));
}

TEST_F(EndToEnd, NoSwitchPrintsTheUsageAndTheDispatcherFails) {
    EXPECT_TRUE(EnsureEventSource());
    int status = -1;
    const std::string out = RunProgram("install", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("kelvand2 -install          to install the service\n"), std::string::npos);
    EXPECT_NE(out.find("\nStartServiceCtrlDispatcher being called.\n"), std::string::npos);
    EXPECT_NE(out.find(std::string(63, '-') + "\n"), std::string::npos);
    EXPECT_EQ(out.find("debug"), std::string::npos);
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, MsgDispatcherFailed);
    EXPECT_EQ(records[0].type, platform::EventError);
    std::u16string text;
    ASSERT_TRUE(Succeeded(platform::FormatEventText(records[0], text)));
    EXPECT_EQ(text, u"Start of ServiceCtrlDispatcher failed");
}

// A due entry of a permitted account starts a real process at the minute;
// a disabled entry and an account that is not allowed never start, and with
// EventLogging on each launch leaves exactly one record naming its owner.
TEST_F(EndToEnd, DueEntriesOfPermittedAccountsRunAtTheirMinute) {
    TestUser stranger;
    ASSERT_TRUE(stranger.IsCreated());
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    ASSERT_EQ(RunProgram("-install").find("installed"), 29u);
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    WriteEntryAt(u"root", 1, 31, "echo run >> " + Mark("due"));
    WriteEntryAt(u"root", 2, 31, "echo run >> " + Mark("disabled"), 0);
    WriteEntryAt(u"root", 3, 32, "echo run >> " + Mark("later"));
    WriteEntryAt(platform::FromUtf8(stranger.Name()), 1, 31, "echo run >> " + Mark("stranger"));
    ASSERT_EQ(SetEventLogging(u"", 1), 0);
    platform::ServiceHandle service = OpenKelvand();
    ASSERT_TRUE(Succeeded(platform::StartService(service, {u"-trace"})));
    ASSERT_TRUE(WaitForState(platform::ServiceRunning, 30000));

    // Nothing is due at 10:30: the first pass, made at once, starts nothing.
    // Waiting for the pass rather than for a time keeps a slow start of the
    // service from reaching 10:31 before the look.
    ASSERT_TRUE(Eventually([&] { return Count(MsgTimeKeeperReleased) >= 1; }));
    EXPECT_FALSE(Exists(Mark("due")));
    ASSERT_TRUE(Eventually([&] { return Exists(Mark("due")); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(LineCount(Mark("due")), 1);
    EXPECT_FALSE(Exists(Mark("disabled")));
    EXPECT_FALSE(Exists(Mark("later")));
    EXPECT_FALSE(Exists(Mark("stranger")));

    auto runs = TaskRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].userSid, platform::SidForUid(0));
    std::u16string text;
    ASSERT_TRUE(Succeeded(platform::FormatEventText(runs[0], text)));
    EXPECT_EQ(text, u"KELVAND TASK RUN\nCommand:echo run >> " + platform::FromUtf8(Mark("due")));
}

TEST_F(EndToEnd, EventLoggingOffLeavesNoTaskRecord) {
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    RunProgram("-install");
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    WriteEntryAt(u"root", 1, 31, "touch " + Mark("due"));
    ASSERT_EQ(SetEventLogging(u"", 0), 0);
    ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {})));
    ASSERT_TRUE(Eventually([&] { return Exists(Mark("due")); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(TaskRuns().empty());
}

// The task_env settings of platform.conf reach every task of the running
// service's pass: the first, which the pass makes at once, and the others,
// which its launcher threads make with the settings read once for them. A
// new variable, one that replaces the fixed environment's, and a value with
// blanks and an equals sign.
TEST_F(EndToEnd, TaskEnvSettingsReachEveryTaskOfThePass) {
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "task_env.KV_GREETING=hello there, a=b\n"
        << "task_env.PATH=/opt/kv/bin:/usr/bin:/bin\n";
    ASSERT_TRUE(InstallAndStart());
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    constexpr int kTasks = 4;
    for (int task = 1; task <= kTasks; ++task) {
        const std::string mark = Mark("env" + std::to_string(task));
        WriteEntryAt(u"root", task, 31, "env > " + mark + ".part && mv " + mark + ".part " + mark);
    }
    ASSERT_EQ(Notify(), platform::Status::Success);
    for (int task = 1; task <= kTasks; ++task) {
        const std::string mark = Mark("env" + std::to_string(task));
        ASSERT_TRUE(Eventually([&] { return Exists(mark); })) << task;
        std::vector<std::string> environment;
        std::ifstream in(mark);
        for (std::string line; std::getline(in, line);) {
            environment.push_back(line);
        }
        const auto has = [&](const std::string& line) {
            return std::find(environment.begin(), environment.end(), line) != environment.end();
        };
        EXPECT_TRUE(has("KV_GREETING=hello there, a=b")) << task << "\n" << Contents(mark);
        EXPECT_TRUE(has("PATH=/opt/kv/bin:/usr/bin:/bin")) << task << "\n" << Contents(mark);
        EXPECT_TRUE(has("USER=root")) << task << "\n" << Contents(mark);
    }
}

// A change notified through the pipe is picked up without a restart.
TEST_F(EndToEnd, NotificationRebuildsTheList) {
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    ASSERT_TRUE(InstallAndStart());
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    WriteEntryAt(u"root", 1, 31, "touch " + Mark("new"));
    ASSERT_EQ(Notify(), platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return Exists(Mark("new")); }));
}

// Pause freezes TimeKeeper and ChkRegChange: no launch at the boundary, no
// rebuild. The pipe still answers, and what it took is rebuilt after the
// continue. Continue resumes each where it was.
TEST_F(EndToEnd, PauseFreezesTheWorkersAndContinueResumesThem) {
    ASSERT_TRUE(StartManager("2026-01-05 10:30:57"));
    RunProgram("-install");
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    WriteEntryAt(u"root", 1, 31, "touch " + Mark("due"));
    platform::ServiceHandle service = OpenKelvand();
    ASSERT_TRUE(Succeeded(platform::StartService(service, {u"-trace"})));
    ASSERT_TRUE(WaitForState(platform::ServiceRunning, 30000));
    // The pause comes after the first pass and, on any machine that started
    // the service within three seconds, before the boundary.
    ASSERT_TRUE(Eventually([&] { return Count(MsgTimeKeeperReleased) == 1; }));
    platform::ServiceStatusRecord status;
    ASSERT_TRUE(Succeeded(platform::ControlService(service, platform::ControlPause, status)));
    ASSERT_TRUE(WaitForState(platform::ServicePaused, 30000));

    // A client of the pipe, with the default time-out, is answered.
    EXPECT_EQ(Notify(), platform::Status::Success);
    // Past the boundary: TimeKeeper is frozen.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_FALSE(Exists(Mark("due")));
    EXPECT_EQ(Count(MsgRegChangeNotified), 0u);

    ASSERT_TRUE(Succeeded(platform::ControlService(service, platform::ControlContinue, status)));
    ASSERT_TRUE(WaitForState(platform::ServiceRunning, 30000));
    // Still 10:31: the resumed TimeKeeper makes its pass of this minute.
    EXPECT_TRUE(Eventually([&] { return Exists(Mark("due")); }));
    EXPECT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
    EXPECT_EQ(Count(MsgPauseRequested), 1u);
    EXPECT_EQ(Count(MsgResumeRequested), 1u);
}

// TimeKeeper sleeps 50 seconds to its next minute; a stop still ends the
// service within a second of the request. Only the service's own way from
// the request to the stopped state is timed: the wait for it is generous, so
// a loaded machine that is slow to start or to poll does not fail the test.
TEST_F(EndToEnd, StopEndsTheServiceWithinASecondDuringTheMinuteSleep) {
    ASSERT_TRUE(StartManager("2026-01-05 10:30:10"));
    ASSERT_TRUE(InstallAndStart({u"-trace"}));
    // The first pass is over, so TimeKeeper is in its sleep to 10:31.
    ASSERT_TRUE(Eventually([&] { return Count(MsgTimeKeeperReleased) == 1; }));
    const int64_t stopMs = TimeToState(platform::ControlStop, platform::ServiceStopped, 10000);
    ASSERT_GE(stopMs, 0) << "the service did not stop";
    EXPECT_LT(stopMs, 1000);
    EXPECT_EQ(Count(MsgStopRequested), 1u);
    EXPECT_EQ(Count(MsgShuttingDown), 1u);
    // Ended in its sleep, TimeKeeper says nothing more.
    EXPECT_EQ(Count(MsgTimeKeeperWaiting), 1u);
    EXPECT_EQ(Count(MsgTimeKeeperExit), 0u);
}

// The pipe answers root, and refuses a client that is not an administrator:
// the refused call takes no notification and causes no rebuild.
TEST_F(EndToEnd, PipeRefusesAClientThatIsNotAnAdministrator) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart({u"-trace"}));
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeWaiting) == 1; }));

    // 5: access denied, nothing read.
    EXPECT_EQ(CallPipeAs(65534), "5 0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(MsgRegChangeNotified), 0u);

    // The same account reaches a pipe of this computer that admits anyone,
    // so the refusal is the service's access list, not the path to it.
    {
        platform::SecurityDescriptor anyone{};
        ASSERT_TRUE(Succeeded(
            platform::InitializeSecurityDescriptor(anyone, platform::SecurityDescriptorRevision)));
        ASSERT_TRUE(Succeeded(platform::SetSecurityDescriptorDacl(anyone, true, nullptr, false)));
        const platform::SecurityAttributes attributes = {12, &anyone, 1};
        std::unique_ptr<platform::NamedPipeServer> open;
        ASSERT_TRUE(Succeeded(platform::NamedPipeServer::Create(u"\\\\.\\pipe\\kvopen", 1, 0, 0,
                                                                2000, &attributes, open)));
        std::thread server([&open] {
            uint8_t buffer[80];
            uint32_t bytes = 0;
            if (Succeeded(open->Connect())) {
                open->Read(buffer, sizeof buffer, bytes);
                open->Write(buffer, 8, bytes);
                open->Disconnect();
            }
        });
        const std::string answer =
            RunCommand(KV_BIN_DIR "/pipe_call 65534 '\\\\.\\pipe\\kvopen' 2000");
        if (answer != "0 8\n") {
            // Let the server go, or it would wait for a client for ever.
            uint8_t bytes[8] = {};
            uint32_t read = 0;
            platform::CallNamedPipe(u"\\\\.\\pipe\\kvopen", bytes, sizeof bytes, bytes,
                                    sizeof bytes, read, 2000);
        }
        server.join();
        EXPECT_EQ(answer, "0 8\n");
    }

    // The same helper as root is let in: 234 (more data) for its 80 bytes.
    EXPECT_EQ(CallPipeAs(0), "234 80\n");
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));

    // Root's whole answer: "ACK" in UTF-16LE with its zero, then zeros.
    uint8_t request[80] = {};
    uint8_t response[160] = {};
    uint32_t bytes = 0;
    ASSERT_EQ(platform::CallNamedPipe(u"\\\\.\\pipe\\kelvand2", request, sizeof request, response,
                                      sizeof response, bytes, 2000),
              platform::Status::Success);
    EXPECT_EQ(bytes, 160u);
    const uint8_t ack[8] = {0x41, 0, 0x43, 0, 0x4B, 0, 0, 0};
    for (size_t i = 0; i < sizeof response; ++i) {
        EXPECT_EQ(response[i], i < sizeof ack ? ack[i] : 0) << i;
    }
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 2; }));
}

TEST_F(EndToEnd, StopOfAPausedServiceEndsIt) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart());
    platform::ServiceHandle service = OpenKelvand();
    platform::ServiceStatusRecord status;
    ASSERT_TRUE(Succeeded(platform::ControlService(service, platform::ControlPause, status)));
    ASSERT_TRUE(WaitForState(platform::ServicePaused, 30000));
    EXPECT_NE(RunProgram("-stop").find("Quendel Software cron daemon stopped"), std::string::npos);
    EXPECT_EQ(State(), platform::ServiceStopped);
    EXPECT_EQ(Count(MsgNotificationExit), 1u);
}

TEST_F(EndToEnd, RemoveOfARunningServiceStopsThenDeletesIt) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart());
    const std::string out = RunProgram("-remove");
    EXPECT_EQ(out, "Stopping Quendel Software cron daemon.\nQuendel Software cron daemon stopped\n"
                   "Quendel Software cron daemon removed\n");
    EXPECT_FALSE(OpenKelvand().IsOpen());
    // The keys and their data stay.
    EXPECT_TRUE(KeyExists(EntriesKey));
}

TEST_F(EndToEnd, RemoveOfAStoppedServiceDeletesItWithoutStopping) {
    ASSERT_TRUE(StartManager());
    RunProgram("-install");
    EXPECT_EQ(RunProgram("-remove"), "Quendel Software cron daemon removed\n");
    EXPECT_NE(RunProgram("-remove").find("OpenService failed - "), std::string::npos);
    EXPECT_EQ(RunProgram("-stop").rfind("OpenService failed - ", 0), 0u);
}

// The manager sends shutdown when the computer goes down; the service
// accepts it and takes the shutdown branch.
TEST_F(EndToEnd, ShutdownOfTheComputerStopsTheService) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart());
    ASSERT_TRUE(StopManager());
    EXPECT_EQ(Count(MsgShutdownRequested), 1u);
    EXPECT_EQ(Count(MsgShuttingDown), 1u);
}

TEST_F(EndToEnd, TraceParameterWritesTraceMessages) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart({u"/TRACE"}));
    EXPECT_TRUE(Eventually([&] { return Count(MsgTimeKeeperReleased) == 1; }));
    // ChkRegChange starts after TimeKeeper and may come to its wait later.
    EXPECT_TRUE(Eventually([&] { return Count(MsgRegChangeWaiting) == 1; }));
}

TEST_F(EndToEnd, WithoutTraceNoTraceMessageIsWritten) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart({u"trace"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Count(MsgTimeKeeperReleased), 0u);
    EXPECT_EQ(Count(MsgRegChangeWaiting), 0u);
    EXPECT_EQ(Count(MsgServiceStarted), 1u);
}

TEST_F(EndToEnd, LogfileParameterWritesTheLogFileInstead) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart({u"-logfile"}));
    // Each line reaches the file as it is written; the first pass is there.
    ASSERT_TRUE(Eventually([&] {
        auto lines = LogFileLines();
        return std::find(lines.begin(), lines.end(),
                         u"TimeKeeper ran some tasks and released mutex") != lines.end();
    }));
    platform::ServiceStatusRecord status;
    ASSERT_TRUE(Succeeded(platform::ControlService(OpenKelvand(), platform::ControlStop, status)));
    ASSERT_TRUE(WaitForState(platform::ServiceStopped, 30000));
    EXPECT_TRUE(ServiceEvents().empty());
    auto lines = LogFileLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"kelvand2 was started successfully"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"TimeKeeper: In mutex"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"kelvand Stop Requested"), lines.end());
    // The stop's own message and the teardown's come from two threads, in
    // either order; nothing comes after both.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"kelvand shutting down"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"kelvand2 terminating..."), 1);
    EXPECT_TRUE(lines.back() == u"kelvand shutting down" ||
                lines.back() == u"kelvand2 terminating...")
        << platform::ToUtf8(lines.back());
    // The exit code of the logfile mode is 0: no error is kept.
    platform::ServiceStatusRecord last;
    ASSERT_TRUE(Succeeded(platform::QueryServiceStatus(OpenKelvand(), last)));
    EXPECT_EQ(last.exitCode, 0u);
}

// Starts `kelvand2 -debug` with its output in a file; true once it runs.
bool EndToEnd::StartDebugInstance(const std::string& out, platform::ProcessInfo& info) {
    if (!StartBackground("exec '" + m_program + "' -debug > '" + out + "' 2>&1", info)) {
        return false;
    }
    return Eventually([&] {
        return Contents(out).find("kelvand2 was started successfully") != std::string::npos;
    });
}

// The signal makes the debug body stop in order: "Stopping", the teardown,
// status 0.
void EndToEnd::ExpectOrderlyDebugStop(const char* signal) {
    RunProgram("-install");
    platform::ProcessInfo info;
    const std::string out = Mark("debug.out");
    ASSERT_TRUE(StartDebugInstance(out, info));
    ASSERT_TRUE(Signal(info, signal));
    int status = -1;
    ASSERT_TRUE(Succeeded(platform::WaitForProcess(info, 3000, status)));
    EXPECT_EQ(status, 0);
    const std::string text = Contents(out);
    EXPECT_EQ(text.rfind("Debugging Quendel Software cron daemon\n", 0), 0u) << text;
    EXPECT_NE(text.find("Stopping Quendel Software cron daemon\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kelvand shutting down\n"), std::string::npos) << text;
    EXPECT_TRUE(ServiceEvents().empty());
}

TEST_F(EndToEnd, DebugModeStopsOnCtrlC) {
    ExpectOrderlyDebugStop("INT");
}

TEST_F(EndToEnd, DebugModeStopsInOrderOnSigterm) {
    ExpectOrderlyDebugStop("TERM");
}

// `kelvand2 -debug` beside the running service refuses before it launches
// anything: no task of the current minute has it as its parent.
TEST_F(EndToEnd, SecondInstanceBesideTheServiceRefusesBeforeItRunsAnything) {
    ASSERT_TRUE(StartManager());
    ASSERT_TRUE(InstallAndStart());
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    const std::string parents = Mark("parents");
    WriteEntryEveryMinute(u"root", 1, "echo $PPID >> " + parents);
    ASSERT_EQ(Notify(), platform::Status::Success);
    platform::ProcessInfo info;
    const std::string out = Mark("second.out");
    ASSERT_TRUE(StartBackground("exec '" + m_program + "' -debug > '" + out + "' 2>&1", info));
    int status = -1;
    ASSERT_TRUE(Succeeded(platform::WaitForProcess(info, 10000, status)));
    EXPECT_EQ(status, 0);
    const std::string text = Contents(out);
    EXPECT_NE(text.find("kelvand2 is already running on this computer; this instance ends\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("kelvand2 was started successfully"), std::string::npos) << text;
    EXPECT_EQ(Contents(parents).find(std::to_string(info.processId) + "\n"), std::string::npos);
    // The running service is undisturbed.
    EXPECT_TRUE(WaitForState(platform::ServiceRunning, 2000));
}

// An impersonating entry runs as its account, with the password sealed in
// the registry and opened by the service; a wrong password is a logon
// failure every time the entry is due.
TEST_F(EndToEnd, ImpersonatingEntriesRunAsTheirAccount) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    RunProgram("-install");
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    WriteEntryAt(u"root", 1, 31, "id -un > " + Mark("who"), 1, 1, user.Name(), user.Password());
    WriteEntryAt(u"root", 2, 31, "touch " + Mark("wrong"), 1, 1, user.Name(),
                 user.Password() + "x");
    ASSERT_EQ(SetEventLogging(u"", 1), 0);
    ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {})));
    ASSERT_TRUE(Eventually([&] { return !FirstLine(Mark("who")).empty(); })) << EventIdsText();
    EXPECT_EQ(FirstLine(Mark("who")), user.Name());
    ASSERT_TRUE(Eventually([&] { return Count(MsgLogonFailed) == 1; }));
    EXPECT_FALSE(Exists(Mark("wrong")));
    auto runs = TaskRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].userSid, platform::SidForUid(0));
    std::u16string text;
    auto records = ServiceEvents();
    for (const auto& record : records) {
        if (record.eventId == MsgLogonFailed) {
            ASSERT_TRUE(Succeeded(platform::FormatEventText(record, text)));
            EXPECT_EQ(text, u"Unable to Log On as specified user");
        }
    }
}

} // namespace
