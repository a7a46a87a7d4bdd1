/*
 * Checks what the service reports about its state, how it answers controls, which start switches
 * it accepts, and how pause and stop reach its worker threads. A sink installed before each status
 * test keeps a copy of every record sent; the tests then call ReportStatus or HandleControl and
 * compare those copies with the expected states and logged events. A second fixture adds three
 * looping threads whose round counters show which of them are running. Service state, modes and
 * shared objects outlive a single test, so they are reset between cases.
 */
#include "ServiceFixture.h"

#include "platform/sync/Clock.h"
#include "service/Logging.h"

#include "platform/scm/ServiceControl.h"
#include "platform/sync/Sync.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/Notification.h"
#include "service/ServiceMain.h"
#include "service/ServiceStatus.h"
#include "service/SharedObjects.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

using platform::ServiceStatusRecord;

// Records every status the service sends.
class StatusControlTest : public ServiceFixture {
protected:
    // The base set-up removes any status sink, so the recording one has to be installed after it.
    void SetUp() override {
        ServiceFixture::SetUp();
        SetStatusSink([this](platform::ServiceStatusHandle, const ServiceStatusRecord& record) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.push_back(record);
            // The record is kept even when the sink answers Failed, so the list counts attempts
            // and not only successful sends.
            return m_fail ? platform::Status::Failed : platform::Status::Success;
        });
        InitialiseStatusRecord({42});
    }

    // Returns a copy made under the lock, so a test can go through it while another report is
    // being appended.
    std::vector<ServiceStatusRecord> Sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }
    // Before anything was sent this yields a zeroed record, because calling back() on an empty
    // vector is undefined.
    ServiceStatusRecord Last() {
        auto sent = Sent();
        return sent.empty() ? ServiceStatusRecord{} : sent.back();
    }

    std::mutex m_lock;
    std::vector<ServiceStatusRecord> m_sent;
    bool m_fail = false;
};

// Each pending report takes the next checkpoint, while the running report carries neither
// checkpoint nor wait hint.
TEST_F(StatusControlTest, StartReportsCheckpointsThenRunning) {
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(ReportStatus(platform::ServiceStartPending, 0, 3000));
    }
    ASSERT_TRUE(ReportStatus(platform::ServiceRunning, 0, 0));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i].serviceType, 0x10u);
        EXPECT_EQ(sent[i].currentState, platform::ServiceStartPending);
        EXPECT_EQ(sent[i].controlsAccepted, 0u);
        // The index starts at 0 and the checkpoints at 1, so the four pending reports must carry
        // 1, 2, 3 and 4.
        EXPECT_EQ(sent[i].checkPoint, i + 1);
        EXPECT_EQ(sent[i].waitHint, 3000u);
    }
    EXPECT_EQ(sent[4].currentState, platform::ServiceRunning);
    EXPECT_EQ(sent[4].checkPoint, 0u);
    EXPECT_EQ(sent[4].waitHint, 0u);
    // Controls are refused while starting, where the mask is 0, and accepted once running, where
    // its three lowest bits are set.
    EXPECT_EQ(sent[4].controlsAccepted, 7u);
    EXPECT_EQ(sent[4].serviceSpecificExitCode, 0u);
}

// The counter is never reset: a stop pending after running goes on counting.
TEST_F(StatusControlTest, CheckpointCounterOnlyGrows) {
    ReportStatus(platform::ServiceStartPending, 0, 3000);
    ReportStatus(platform::ServiceRunning, 0, 0);
    ReportStatus(platform::ServiceStopPending, 0, 0);
    ReportStatus(platform::ServiceStopped, 1326, 0);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    // The start took checkpoint 1. Running reported 0 without using up a number, so the stop
    // pending report gets 2.
    EXPECT_EQ(sent[2].checkPoint, 2u);
    EXPECT_EQ(sent[3].checkPoint, 0u);
    EXPECT_EQ(sent[3].exitCode, 1326u);
}

// Stopped, reported once the body has returned, is the last report: the
// stop control's own report, which may come after it when the body ends
// first, must not replace its state or its exit code.
TEST_F(StatusControlTest, NothingIsSentAfterStopped) {
    ASSERT_TRUE(ReportStatus(platform::ServiceRunning, 0, 0));
    // Changes the state without sending a report. The interrogate below would then have a state
    // other than Stopped to send if reports were still let through.
    SetCurrentServiceState(platform::ServiceStopPending);
    ASSERT_TRUE(ReportStatus(platform::ServiceStopped, 1326, 0));
    const size_t sent = Sent().size();
    HandleControl(platform::ControlInterrogate);
    // A report held back after Stopped still counts as success, so no failure event is logged for
    // it.
    EXPECT_TRUE(ReportStatus(platform::ServiceStopPending, 0, 0));
    EXPECT_EQ(Sent().size(), sent);
    EXPECT_EQ(Last().currentState, platform::ServiceStopped);
    EXPECT_EQ(Last().exitCode, 1326u);
    EXPECT_TRUE(ServiceEventIds().empty());
}

TEST_F(StatusControlTest, DebugModeSendsNothingAndSucceeds) {
    SetDebugMode(true);
    // With a failing sink, a report that reached it would return false. The true result therefore
    // shows that debug mode never calls it.
    m_fail = true;
    EXPECT_TRUE(ReportStatus(platform::ServiceStartPending, 0, 3000));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(StatusControlTest, FailedSendIsLogged) {
    m_fail = true;
    EXPECT_FALSE(ReportStatus(platform::ServiceRunning, 0, 0));
    EXPECT_EQ(ServiceEventIds(), std::vector<uint32_t>{MsgSetStatusFailed});
}

// One row gives the state before a control, the state that must be reported after it, and the
// event ids it must add, in order.
struct ControlCase {
    const char* name;
    uint32_t before;
    uint32_t control;
    uint32_t after;
    std::vector<uint32_t> logged;
};

// Exactly one report is expected per control, even when the control is unknown or changes nothing,
// as with a pause while already paused.
TEST_F(StatusControlTest, ControlsChangeTheStateAndAlwaysReport) {
    const ControlCase cases[] = {
        {"pause while running",
         platform::ServiceRunning,
         platform::ControlPause,
         platform::ServicePaused,
         {MsgPauseRequested}},
        {"pause while paused",
         platform::ServicePaused,
         platform::ControlPause,
         platform::ServicePaused,
         {}},
        {"continue while paused",
         platform::ServicePaused,
         platform::ControlContinue,
         platform::ServiceRunning,
         {MsgResumeRequested}},
        {"continue while running",
         platform::ServiceRunning,
         platform::ControlContinue,
         platform::ServiceRunning,
         {}},
        {"interrogate",
         platform::ServicePaused,
         platform::ControlInterrogate,
         platform::ServicePaused,
         {}},
        {"unknown control", platform::ServiceRunning, 200, platform::ServiceRunning, {}},
        {"stop",
         platform::ServiceRunning,
         platform::ControlStop,
         platform::ServiceStopPending,
         {MsgStopRequested, MsgTerminating}},
        {"stop while paused",
         platform::ServicePaused,
         platform::ControlStop,
         platform::ServiceStopPending,
         {MsgStopRequested, MsgTerminating}},
        {"shutdown",
         platform::ServiceRunning,
         platform::ControlShutdown,
         platform::ServiceStopPending,
         {MsgShutdownRequested, MsgTerminating}},
    };
    for (const auto& c : cases) {
        // A stop request left by an earlier row would make StopRequested true for the next one, so
        // the shared objects start afresh each time.
        SharedObjects::Get().ResetForTesting();
        SetCurrentServiceState(c.before);
        // Events and reports pile up over the rows, so the counts taken here mark where this row's
        // own begin.
        const size_t eventsBefore = ServiceEventIds().size();
        const size_t sentBefore = Sent().size();
        HandleControl(c.control);
        ASSERT_EQ(Sent().size(), sentBefore + 1) << c.name;
        EXPECT_EQ(Last().currentState, c.after) << c.name;
        EXPECT_EQ(Last().waitHint, 0u) << c.name;
        auto ids = ServiceEventIds();
        // Keeps only the events this row added. The pause and continue rows log one each, so the
        // stop row starts at index 2 and its two events are elements 2 and 3.
        std::vector<uint32_t> logged(ids.begin() + static_cast<long>(eventsBefore), ids.end());
        EXPECT_EQ(logged, c.logged) << c.name;
        const bool stops = c.after == platform::ServiceStopPending;
        EXPECT_EQ(SharedObjects::Get().StopRequested(), stops) << c.name;
    }
}

// A switch needs a leading slash or dash and must match the whole word in either case: "-trace"
// counts, "trace" and "-traces" do not.
TEST(StartParameters, OnlyASwitchOfTheFirstParameterCounts) {
    struct Case {
        std::u16string parameter;
        bool trace;
        bool logfile;
    };
    const Case cases[] = {
        {u"/TRACE", true, false},   {u"-trace", true, false}, {u"-logfile", false, true},
        {u"/LogFile", false, true}, {u"trace", false, false}, {u"logfile", false, false},
        {u"-traces", false, false}, {u"", false, false},      {u"-", false, false},
    };
    for (const auto& c : cases) {
        // A mode stays on once set. Without this reset, "/TRACE" would still show as trace mode in
        // the "-logfile" row.
        SetTraceMode(false);
        SetLogfileMode(false);
        ApplyStartParameter(c.parameter);
        EXPECT_EQ(IsTraceMode(), c.trace);
        EXPECT_EQ(IsLogfileMode(), c.logfile);
    }
    // This test has no fixture to clear the modes afterwards, so it does so itself.
    SetTraceMode(false);
    SetLogfileMode(false);
}

// Three stand-in workers that make progress at the layer's waits, as the
// real ones block: one on hServerStop (like ChkRegChange) and two that only
// the stop sequence ends (like TimeKeeper's sleep and the listener's accept).
class WorkerControlTest : public StatusControlTest {
protected:
    void SetUp() override {
        StatusControlTest::SetUp();
        m_serverStop = platform::Event::Create(true, false);
        m_regChange = platform::Event::Create(true, false);
        // Has to come after the base set-up, which resets SharedObjects and would drop these
        // events.
        SharedObjects::Get().SetEvents(m_serverStop, m_regChange);
        // Nothing signals this event, so each wait on it simply times out after 2 ms. The threads
        // hold it by shared pointer, since the local variable is gone once set-up returns.
        auto never = platform::Event::Create(true, false);
        auto spin = [never](std::atomic<int>& rounds) {
            // The counter is a fixture member held by reference, so the thread must have ended
            // before the fixture is destroyed; TearDown sees to that.
            return [never, &rounds]() -> uint32_t {
                for (;;) {
                    platform::WaitForObject(*never, 2);
                    ++rounds;
                }
            };
        };
        m_timeKeeper = platform::Thread::Start(spin(m_timeKeeperRounds));
        m_listener = platform::Thread::Start(spin(m_listenerRounds));
        auto serverStop = m_serverStop;
        m_regChangeThread = platform::Thread::Start([serverStop, this]() -> uint32_t {
            // Each timeout counts as a round. The signalled event ends the loop, and the thread
            // returns 0 by itself.
            while (platform::WaitForObject(*serverStop, 2).status !=
                   platform::WaitStatus::Signalled) {
                ++m_regChangeRounds;
            }
            return 0;
        });
        SharedObjects::Get().SetTimeKeeper(m_timeKeeper);
        SharedObjects::Get().SetRegChange(m_regChangeThread);
        SharedObjects::Get().SetListener(m_listener, WakeListener);
        SetCurrentServiceState(platform::ServiceRunning);
    }
    void TearDown() override {
        for (auto* t : {m_timeKeeper.get(), m_listener.get(), m_regChangeThread.get()}) {
            // A test that fails while the service is paused can leave threads frozen, so they are
            // resumed before being ended. The wait then keeps them from touching the counters of a
            // destroyed fixture.
            t->Resume();
            t->Terminate(0);
            platform::WaitForObject(*t, 5000);
        }
        StatusControlTest::TearDown();
    }

    // Every counter must grow by more than three: from 10 it has to reach 14. One late round is
    // thus not taken for progress.
    bool AllAdvance() {
        const int tk = m_timeKeeperRounds, li = m_listenerRounds, rc = m_regChangeRounds;
        return Eventually([&] {
            return m_timeKeeperRounds > tk + 3 && m_listenerRounds > li + 3 &&
                   m_regChangeRounds > rc + 3;
        });
    }
    bool NoneAdvances() {
        // Frozen threads may finish the round they were in, however slowly a
        // loaded machine lets them: the counts must come to rest. A thread
        // that is not frozen moves on every 2 ms and never lets them. The
        // listener is not frozen: it answers while paused.
        return Eventually(
            [&] {
                // Compares two readings 150 ms apart and tries again until they agree. A running
                // thread with 2 ms waits would turn many times in between.
                const int tk = m_timeKeeperRounds, rc = m_regChangeRounds;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return m_timeKeeperRounds == tk && m_regChangeRounds == rc;
            },
            10000);
    }
    bool ListenerAdvances() {
        const int li = m_listenerRounds;
        return Eventually([&] { return m_listenerRounds > li + 3; });
    }

    std::shared_ptr<platform::Event> m_serverStop, m_regChange;
    std::shared_ptr<platform::Thread> m_timeKeeper, m_listener, m_regChangeThread;
    std::atomic<int> m_timeKeeperRounds{0}, m_listenerRounds{0}, m_regChangeRounds{0};
};

// The listener is left running: a notification taken while paused waits in
// hRegChange for the continue.
TEST_F(WorkerControlTest, PauseFreezesTimeKeeperAndChkRegChangeAndContinueResumesThem) {
    ASSERT_TRUE(AllAdvance());
    HandleControl(platform::ControlPause);
    EXPECT_EQ(Last().currentState, platform::ServicePaused);
    // Waits until the frozen threads have come to rest before the listener is checked and the
    // continue is sent.
    EXPECT_TRUE(NoneAdvances());
    EXPECT_TRUE(ListenerAdvances());
    HandleControl(platform::ControlContinue);
    EXPECT_EQ(Last().currentState, platform::ServiceRunning);
    EXPECT_TRUE(AllAdvance());
}

// The stop sequence ends every worker of a paused service: the two it ends
// directly and the one that must see hServerStop.
TEST_F(WorkerControlTest, StopOfAPausedServiceEndsAllThree) {
    HandleControl(platform::ControlPause);
    ASSERT_TRUE(NoneAdvances());
    HandleControl(platform::ControlStop);
    for (auto* t : {m_timeKeeper.get(), m_listener.get(), m_regChangeThread.get()}) {
        EXPECT_EQ(platform::WaitForObject(*t, 30000).status, platform::WaitStatus::Signalled);
    }
    // Zero is what this worker returns after seeing hServerStop.
    EXPECT_EQ(m_regChangeThread->ExitCode(), 0u);
}

TEST_F(WorkerControlTest, StopOfARunningServiceEndsAllThreePromptly) {
    ASSERT_TRUE(AllAdvance());
    const uint64_t start = platform::SteadyMilliseconds();
    HandleControl(platform::ControlStop);
    // The wait is for all four objects, so it also requires hServerStop itself to be signalled.
    const std::vector<platform::Waitable*> all = {m_serverStop.get(), m_timeKeeper.get(),
                                                  m_regChangeThread.get(), m_listener.get()};
    EXPECT_EQ(platform::WaitForObjects(all, true, 30000).status, platform::WaitStatus::Signalled);
    // Promptly: at their next 2 ms wait, with room for a loaded machine.
    EXPECT_LT(platform::SteadyMilliseconds() - start, 10000u);
}

} // namespace
