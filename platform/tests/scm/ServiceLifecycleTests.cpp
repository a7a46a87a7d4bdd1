// A service's life under the real manager: start with parameters, the states
// it passes, the controls it takes and refuses, and its end.
#include "ManagerFixture.h"

#include "platform/common/Text.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace platform;

namespace {

using Lines = std::vector<std::string>;

// Compares whole lines, so "CONTROL 2" is not found in a trace that holds only "CONTROL 200".
bool Contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

class ServiceLifecycle : public ManagerFixture {};

TEST_F(ServiceLifecycle, StartHandsOverParametersAndRunsTheProgramAsTheManagerDoes) {
    ASSERT_EQ(Register("alpha"), Status::Success);
    ServiceHandle service = Open("alpha");
    // The parameters cover a plain word, one with a space that must stay a single parameter, and
    // one with letters outside ASCII.
    ASSERT_EQ(StartService(service, {u"first", u"two words", u"\u00fcml\u00e4ut"}),
              Status::Success);
    WaitForState("alpha", ServiceRunning);

    const Lines trace = Trace("alpha");
    EXPECT_TRUE(Contains(trace, "ARGS alpha|first|two words|\xc3\xbcml\xc3\xa4ut"));
    // argv[0] the program, nothing else; the channel is not left for its children.
    EXPECT_TRUE(Contains(trace, "CHANNEL_ENV unset"));
    // Without this flag, a trace with no PROCESS line would skip the check in the loop and pass.
    bool sawProcess = false;
    for (const auto& line : trace) {
        if (line.rfind("PROCESS ", 0) == 0) {
            sawProcess = true;
            // The 1 before the path is the argument count: the parameters travel over the channel
            // and not on the command line.
            EXPECT_NE(line.find(" 1 " + Program("test_service")), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(sawProcess);
    // What the program prints ends up in a log file named after the service, under the manager's
    // root.
    EXPECT_NE(ReadFile(m_root + "/services/alpha.log").find("test_service running"),
              std::string::npos);
}

TEST_F(ServiceLifecycle, StartAnswersWhileTheServiceIsStillStartPending) {
    ASSERT_EQ(Register("slow"), Status::Success);
    ServiceHandle service = Open("slow");
    // Start pending until the test lets it go, however loaded the machine.
    const std::string release = m_root + "/slow.release";
    ASSERT_EQ(StartService(service, {FromUtf8("--hold-start=" + release)}), Status::Success);
    ServiceStatusRecord status;
    // The start has already been answered with success although the service has not reported
    // running: success means that the program was started and connected, not that it is ready.
    ASSERT_EQ(QueryServiceStatus(service, status), Status::Success);
    EXPECT_EQ(status.currentState, ServiceStartPending);
    EXPECT_EQ(status.controlsAccepted, 0u);
    // No control is taken while start pending, not even an interrogation or
    // a stop, and none reaches the service.
    const uint32_t controls[] = {ControlStop, ControlPause, ControlContinue, ControlInterrogate,
                                 200};
    for (uint32_t control : controls) {
        SCOPED_TRACE(control);
        // Cleared before each control, so the start pending found afterwards must have come with
        // the refusal itself.
        status = {};
        EXPECT_EQ(ControlService(service, control, status), Status::ServiceCannotAcceptControl);
        EXPECT_EQ(LastError(), Code(Status::ServiceCannotAcceptControl));
        EXPECT_EQ(status.currentState, ServiceStartPending);
    }
    // A service that is still starting counts as running for a second start.
    EXPECT_EQ(StartService(service, {}), Status::ServiceAlreadyRunning);
    // Creating the file is what lets the service go on; nothing before this line can make it reach
    // running.
    std::ofstream(release).put('\n');
    WaitForState("slow", ServiceRunning);
    // Looks at the trace only after the service is running, when a control that had slipped
    // through would have had time to be written down.
    for (const auto& line : Trace("slow")) {
        EXPECT_NE(line.rfind("CONTROL", 0), 0u) << line;
    }
}

TEST_F(ServiceLifecycle, EveryStateWithItsControlsCheckpointsAndWaitHints) {
    ASSERT_EQ(Register("states"), Status::Success);
    ServiceHandle service = Open("states");
    // The option stretches the pending phases, so that each of them lasts long enough to be
    // observed from outside.
    ASSERT_EQ(StartService(service, {u"--linger=600"}), Status::Success);

    // The manager's own start pending first, then the service's reports.
    ASSERT_TRUE(WaitForTrace("states", "ARGS"));
    ServiceStatusRecord status;
    // The manager's own start pending carries checkpoint 0, so a higher one shows that a report of
    // the service has arrived. The loop polls at most 100 times with 5 ms between, about half a
    // second, and the checks below fail if none came.
    for (int i = 0; i < 100 && status.checkPoint == 0; ++i) {
        status = Query("states");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status.currentState, ServiceStartPending);
    EXPECT_GE(status.checkPoint, 1u);
    EXPECT_EQ(status.waitHint, 3000u);

    status = WaitForState("states", ServiceRunning);
    // A settled state carries its accepted controls but neither checkpoint nor wait hint; both go
    // back to 0 once the pending phase is over.
    EXPECT_EQ(status.controlsAccepted, AcceptStop | AcceptPauseContinue | AcceptShutdown);
    EXPECT_EQ(status.checkPoint, 0u);
    EXPECT_EQ(status.waitHint, 0u);

    // One control with the state seen right after it and the state it ends in.
    struct Step {
        uint32_t control;
        uint32_t pending;
        uint32_t settled;
    };
    // The order is part of the test, as each control needs the state that the one before settled
    // in: running to paused, back to running, then to stopped.
    const Step steps[] = {
        {ControlPause, ServicePausePending, ServicePaused},
        {ControlContinue, ServiceContinuePending, ServiceRunning},
        {ControlStop, ServiceStopPending, ServiceStopped},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.control);
        // The answer carries what the handler reported before it returned.
        ASSERT_EQ(ControlService(service, step.control, status), Status::Success);
        EXPECT_EQ(status.currentState, step.pending);
        EXPECT_GT(status.checkPoint, 0u);
        // A separate query must agree with the answer to the control, so the manager has recorded
        // the report and not merely passed it on.
        EXPECT_EQ(Query("states").currentState, step.pending);
        status = WaitForState("states", step.settled);
        EXPECT_EQ(status.checkPoint, 0u);
    }
    EXPECT_EQ(status.exitCode, 0u);
    EXPECT_EQ(status.controlsAccepted, 0u);
    const Lines trace = Trace("states");
    EXPECT_TRUE(Contains(trace, "CONTROL 2"));
    EXPECT_TRUE(Contains(trace, "CONTROL 3"));
    EXPECT_TRUE(Contains(trace, "CONTROL 1"));
    // The dispatcher returns only after the report of stopped and main's return.
    ASSERT_TRUE(WaitForTrace("states", "DISPATCHER RETURNED"));
    // Read afresh, since the trace fetched earlier may have been taken before the last lines were
    // written.
    const Lines ending = Trace("states");
    ASSERT_GE(ending.size(), 2u);
    EXPECT_EQ(ending[ending.size() - 2], "STOPPED");
    EXPECT_EQ(ending.back(), "DISPATCHER RETURNED");
}

TEST_F(ServiceLifecycle, ControlsTheServiceDoesNotTakeAreRefused) {
    ASSERT_EQ(Register("picky"), Status::Success);
    ServiceHandle service = Open("picky");
    ServiceStatusRecord status;
    // A control to a stopped service fails, yet the status record is still filled in with the
    // current state.
    EXPECT_EQ(ControlService(service, ControlPause, status), Status::ServiceNotActive);
    EXPECT_EQ(status.currentState, ServiceStopped);

    // With this option the service does not accept pause and continue, so those two codes are
    // valid controls that this service refuses.
    ASSERT_EQ(StartService(service, {u"--no-pause"}), Status::Success);
    WaitForState("picky", ServiceRunning);
    struct Case {
        uint32_t control;
        Status expected;
    };
    // Three different refusals are told apart: a control the service has not accepted, one that
    // clients may not send, and a code that is no control at all. An interrogation needs no
    // acceptance by the service.
    const Case cases[] = {
        {ControlPause, Status::ServiceCannotAcceptControl},
        {ControlContinue, Status::ServiceCannotAcceptControl},
        {ControlInterrogate, Status::Success},
        {ControlShutdown, Status::InvalidParameter}, // the manager's own
        {42, Status::InvalidServiceControl},
        {200, Status::Success}, // a code of the service's own reaches it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        status = {};
        EXPECT_EQ(ControlService(service, c.control, status), c.expected);
        // The last error is compared only after a failure; the test makes no demand on it after a
        // success.
        if (c.expected != Status::Success) {
            EXPECT_EQ(LastError(), Code(c.expected));
        }
    }
    EXPECT_TRUE(WaitForTrace("picky", "CONTROL 200"));
    // Control 2 is the pause refused above: it must have been stopped at the manager and never
    // have reached the handler.
    EXPECT_FALSE(Contains(Trace("picky"), "CONTROL 2"));
    EXPECT_EQ(Query("picky").currentState, ServiceRunning);
}

TEST_F(ServiceLifecycle, ARestartRunsANewProcess) {
    ASSERT_EQ(Register("again"), Status::Success);
    ServiceHandle service = Open("again");
    ServiceStatusRecord status;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(StartService(service, {u"round"}), Status::Success);
        WaitForState("again", ServiceRunning);
        ASSERT_EQ(ControlService(service, ControlStop, status), Status::Success);
        WaitForState("again", ServiceStopped);
    }
    // Both runs write to the same trace, one PROCESS line for each process, so two rounds must
    // leave exactly two. The comparison adds 1 for a matching line and 0 for any other.
    int processes = 0;
    for (const auto& line : Trace("again")) {
        processes += line.rfind("PROCESS ", 0) == 0;
    }
    EXPECT_EQ(processes, 2);
}

TEST_F(ServiceLifecycle, AServiceThatDiesIsNoticedAndStopped) {
    ASSERT_EQ(Register("mortal"), Status::Success);
    ServiceHandle service = Open("mortal");
    // Dies while start pending, after the dispatcher connected.
    ASSERT_EQ(StartService(service, {u"--die-at-start"}), Status::Success);
    ServiceStatusRecord status = WaitForState("mortal", ServiceStopped);
    // The service never reported stopped, so this exit code is the manager's own, set when it
    // noticed that the process had ended.
    EXPECT_EQ(status.exitCode, Code(Status::ProcessAborted));
    EXPECT_EQ(status.controlsAccepted, 0u);

    // Dies inside its handler: the control is answered, the state is stopped.
    ASSERT_EQ(StartService(service, {}), Status::Success);
    WaitForState("mortal", ServiceRunning);
    // Code 129 makes the test service die inside its handler. The caller is not left waiting for
    // an answer: the call fails, and its status record already shows the stopped state.
    EXPECT_EQ(ControlService(service, 129, status), Status::ServiceNotActive);
    EXPECT_EQ(status.currentState, ServiceStopped);
    EXPECT_EQ(status.exitCode, Code(Status::ProcessAborted));
    EXPECT_EQ(ControlService(service, ControlStop, status), Status::ServiceNotActive);

    // Killed from outside while running.
    ASSERT_EQ(StartService(service, {u"--out=" + FromUtf8(m_root + "/killed.trace")}),
              Status::Success);
    WaitForState("mortal", ServiceRunning);
    int pid = 0;
    for (const auto& line : Trace("killed")) {
        if (line.rfind("PROCESS ", 0) == 0) {
            // Skips the eight characters of "PROCESS " and reads the number behind them; atoi
            // stops at the blank, so "PROCESS 4711 1 /path" gives 4711.
            pid = std::atoi(line.c_str() + 8);
        }
    }
    // Has to stop the test here: kill with pid 0 would signal the test's own process group.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    status = WaitForState("mortal", ServiceStopped);
    EXPECT_EQ(status.exitCode, Code(Status::ProcessAborted));
    // And it can be started again.
    EXPECT_EQ(StartService(service, {}), Status::Success);
}

TEST_F(ServiceLifecycle, TheExitCodeOfTheLastReportIsKept) {
    ASSERT_EQ(Register("coded"), Status::Success);
    ServiceHandle service = Open("coded");
    // Given in hexadecimal and read back as a number: 0x2A is 42.
    ASSERT_EQ(StartService(service, {u"--exit-code=0x2A"}), Status::Success);
    WaitForState("coded", ServiceRunning);
    ServiceStatusRecord status;
    ASSERT_EQ(ControlService(service, ControlStop, status), Status::Success);
    EXPECT_EQ(WaitForState("coded", ServiceStopped).exitCode, 42u);
}

TEST_F(ServiceLifecycle, ProgramsThatCannotRunOrNeverConnectFailTheStart) {
    const std::string script = m_root + "/silent.sh";
    {
        std::ofstream out(script);
        // exec replaces the shell, so the process the manager started stays alive for 30 seconds
        // and never connects to it.
        out << "#!/bin/sh\nexec sleep 30\n";
    }
    ::chmod(script.c_str(), 0755);
    const std::string plain = m_root + "/plain.txt";
    // Written without the execute permission that the script above is given, hence the access
    // denied expected for it.
    std::ofstream(plain) << "not a program\n";

    struct Case {
        const char* name;
        std::string path;
        Status start;
        uint32_t exitCode; // of the stopped state afterwards
    };
    // The first two programs never ran, so the exit code stays 0. The other two were started: one
    // ended before it connected, the other let the time run out, and there the start's failure is
    // kept as the exit code too.
    const Case cases[] = {
        {"missing", m_root + "/no/such/program", Status::NotFound, 0},
        {"unrunnable", plain, Status::AccessDenied, 0},
        {"notaservice", "/bin/true", Status::ProcessAborted, Code(Status::ProcessAborted)},
        {"silent", script, Status::ServiceRequestTimeout, Code(Status::ServiceRequestTimeout)},
    };
    ServiceHandle manager = OpenManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceConfig config;
        config.name = FromUtf8(c.name);
        config.binaryPath = FromUtf8(c.path);
        ServiceHandle service;
        ASSERT_EQ(CreateService(manager, config, ServiceAllAccess, service), Status::Success);
        // The start's own answer carries the failure, even for the silent program; the manager
        // therefore does not answer before the program has connected, ended or used up its time.
        EXPECT_EQ(StartService(service, {}), c.start);
        ServiceStatusRecord status;
        ASSERT_EQ(QueryServiceStatus(service, status), Status::Success);
        EXPECT_EQ(status.currentState, ServiceStopped);
        EXPECT_EQ(status.exitCode, c.exitCode);
    }
    // None of the four failures may take the manager down with it.
    EXPECT_TRUE(DaemonAlive());
}

TEST_F(ServiceLifecycle, ADisabledServiceDoesNotStart) {
    ASSERT_EQ(Register("off", StartDisabled), Status::Success);
    // Disabled bars only the start; the registration itself went through and the service can be
    // opened.
    EXPECT_EQ(StartService(Open("off"), {}), Status::ServiceDisabled);
}

TEST_F(ServiceLifecycle, HandlesAreCheckedBeforeTheManagerIsAsked) {
    ASSERT_EQ(Register("handled"), Status::Success);
    ServiceHandle readOnly = Open("handled", ServiceReadAccess);
    EXPECT_EQ(StartService(readOnly, {}), Status::AccessDenied);
    ServiceStatusRecord status;
    // The service is stopped, so a control let through would have failed as not active. Access
    // denied shows that the handle's rights were looked at first.
    EXPECT_EQ(ControlService(readOnly, ControlStop, status), Status::AccessDenied);
    EXPECT_EQ(DeleteService(readOnly), Status::AccessDenied);

    // A closed handle is a different failure from one with too few rights, and it is reported
    // through the last error as well.
    ServiceHandle closed = Open("handled");
    closed.Close();
    EXPECT_FALSE(closed.IsOpen());
    EXPECT_EQ(QueryServiceStatus(closed, status), Status::InvalidHandle);
    EXPECT_EQ(LastError(), Code(Status::InvalidHandle));

    ServiceHandle missing;
    // The manager handle is a temporary that lives until the end of this statement, long enough
    // for the open.
    EXPECT_EQ(OpenService(OpenManager(), u"nobody-registered-this", ServiceAllAccess, missing),
              Status::ServiceDoesNotExist);
    EXPECT_FALSE(missing.IsOpen());
}
