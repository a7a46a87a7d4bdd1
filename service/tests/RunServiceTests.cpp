#include "FakeClock.h"
#include "ServiceFixture.h"

#include "platform/sync/Clock.h"
#include "service/AccountListAccess.h"
#include "service/Logging.h"

#include "platform/common/Text.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/pipes/NamedPipeClient.h"
#include "platform/root/Root.h"
#include "platform/scm/ServiceControl.h"
#include "platform/sync/InstanceLock.h"
#include "platform/sync/Sync.h"
#include "service/AccountList.h"
#include "service/AccountListAccess.h"
#include "service/EventLogQueue.h"
#include "service/Messages.h"
#include "service/Notification.h"
#include "service/RunService.h"
#include "service/ServiceMain.h"
#include "service/ServiceStatus.h"
#include "service/SharedObjects.h"
#include "store/ControlClient.h"
#include "store/ControlProtocol.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <sqlite3.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using platform::ServiceStatusRecord;

TEST(NotificationResponse, IsAckAndZerosOf160Bytes) {
    auto response = NotificationResponse();
    ASSERT_EQ(response.size(), 160u);
    const uint8_t ack[8] = {0x41, 0, 0x43, 0, 0x4B, 0, 0, 0};
    for (size_t i = 0; i < response.size(); ++i) {
        EXPECT_EQ(response[i], i < 8 ? ack[i] : 0) << i;
    }
}

// The whole body on a thread of its own, as the dispatcher runs it, with
// the status reports recorded.
class RunServiceTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        SetStatusSink([this](platform::ServiceStatusHandle, const ServiceStatusRecord& record) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.push_back(record);
            return platform::Status::Success;
        });
        InitialiseStatusRecord({7});
    }
    void TearDown() override {
        Stop();
        ServiceFixture::TearDown();
    }

    void Start() {
        m_body = platform::Thread::Start([] {
            RunService({u"kelvand2"});
            return 0u;
        });
        ASSERT_TRUE(m_body);
        ASSERT_TRUE(Eventually([&] { return CurrentServiceState() == platform::ServiceRunning; }));
    }
    // True when the body returned within the time.
    bool Stop(uint32_t timeoutMs = 30000) {
        if (!m_body) {
            return true;
        }
        RequestServiceStop();
        const bool ended =
            platform::WaitForObject(*m_body, timeoutMs).status == platform::WaitStatus::Signalled;
        m_body.reset();
        return ended;
    }

    platform::Status Notify(uint8_t* response = nullptr, uint32_t* bytes = nullptr,
                            uint32_t timeoutMs = 0, uint32_t responseSize = 160) {
        uint8_t buffer[160] = {};
        uint32_t read = 0;
        const platform::Status status =
            CallServicePipe(response ? response : buffer, responseSize, read, timeoutMs);
        if (bytes) {
            *bytes = read;
        }
        return status;
    }

    // An entry of the account due every minute, and the account allowed.
    static int WriteEntryFor(const std::u16string& account, const std::string& command) {
        uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F}, dow[1] = {0x7F}, hour[3] = {0xFF, 0xFF, 0xFF},
                minute[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
                month[2] = {0xFF, 0x0F};
        const int written = WriteEntry(account, 1, platform::FromUtf8(command), dom, dow, hour,
                                       minute, month, 1, u"", 0, u"", u"", u"", 0, 2, 0);
        return written != 0 ? written : AddAllowedAccount(account, u"");
    }

    size_t Count(uint32_t id) {
        auto ids = ServiceEventIds();
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }

    std::vector<ServiceStatusRecord> Sent() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_sent;
    }

    std::mutex m_lock;
    std::vector<ServiceStatusRecord> m_sent;
    std::shared_ptr<platform::Thread> m_body;
};

// A stop well before the boundary (59 s away) ends the body long before it:
// the bound is far above what a loaded machine needs and far below the
// minute a TimeKeeper that slept on would take.
constexpr uint64_t kWellBeforeTheBoundaryMs = 30000;

TEST_F(RunServiceTest, StartsReportsRunningAndStopsInOrder) {
    FakeClock clock(2026, 1, 5, 10, 30, 1, 0);
    Start();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].currentState, platform::ServiceStartPending);
        EXPECT_EQ(sent[i].checkPoint, i + 1);
        EXPECT_EQ(sent[i].waitHint, 3000u);
    }
    EXPECT_EQ(sent[3].currentState, platform::ServiceRunning);
    EXPECT_EQ(sent[3].controlsAccepted, 7u);
    auto ids = ServiceEventIds();
    // The list is built of the machine's own accounts, which other programs
    // change meanwhile: an account removed while the list is built is
    // skipped after its failed lookup has been reported, and a pair whose
    // names differ only in case (another run's test makes one) is warned of.
    for (uint32_t machineAccounts : {MsgAccountLookupFailed, MsgAccountNamesCollide}) {
        ids.erase(std::remove(ids.begin(), ids.end(), machineAccounts), ids.end());
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{MsgThreadsCreated, MsgServiceStarted}));

    const uint64_t start = platform::SteadyMilliseconds();
    ASSERT_TRUE(Stop());
    EXPECT_LT(platform::SteadyMilliseconds() - start, kWellBeforeTheBoundaryMs);
    ids = ServiceEventIds();
    ASSERT_GE(ids.size(), 4u);
    // The workers end as they see the stop, and the teardown may log before
    // the stop's own message does.
    EXPECT_EQ(Count(MsgTerminating), 1u);
    EXPECT_EQ(Count(MsgShuttingDown), 1u);
    EXPECT_TRUE(ids.back() == MsgShuttingDown || ids.back() == MsgTerminating);
    EXPECT_EQ(Count(MsgNotificationExit), 1u);
}

// A stop ends TimeKeeper in its minute sleep at once: it reaches no wait of
// its own again, so it writes neither its shutdown trace nor its exit
// message, stop after stop.
TEST_F(RunServiceTest, StopEndsTimeKeeperInItsSleepWithoutItsExitMessages) {
    // Twenty rounds on a busy machine take long enough for a real minute
    // boundary to come between a pass and its stop, and so a second wait:
    // the clock stands still in the middle of a minute.
    FakeClock clock(2026, 1, 5, 10, 30, 1, 0);
    clock.Hold();
    SetTraceMode(true);
    for (int round = 0; round < 20; ++round) {
        SharedObjects::Get().ResetForTesting();
        // Start waits for this round's "running", not the last round's: a
        // stop sent before the body has registered its workers cannot end
        // TimeKeeper in its sleep, and on a busy machine TimeKeeper makes its
        // pass long before the body gets that far.
        ResetStatusRecordForTesting();
        InitialiseStatusRecord({7});
        const size_t waitsBefore = Count(MsgTimeKeeperWaiting);
        const size_t passesBefore = Count(MsgTimeKeeperReleased);
        Start();
        ASSERT_TRUE(Eventually([&] { return Count(MsgTimeKeeperReleased) == passesBefore + 1; }));
        ASSERT_TRUE(Stop());
        EXPECT_EQ(Count(MsgTimeKeeperWaiting), waitsBefore + 1) << "round " << round;
    }
    EXPECT_EQ(Count(MsgTimeKeeperShutdown), 0u);
    EXPECT_EQ(Count(MsgTimeKeeperExit), 0u);
    EXPECT_EQ(Count(MsgNotificationExit), 20u);
}

TEST_F(RunServiceTest, PipeAnswersAckAndTheListIsRebuilt) {
    SetTraceMode(true);
    Start();
    uint8_t response[160];
    uint32_t bytes = 0;
    ASSERT_EQ(Notify(response, &bytes), platform::Status::Success);
    EXPECT_EQ(bytes, 160u);
    auto expected = NotificationResponse();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), response));
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
}

TEST_F(RunServiceTest, ShortResponseBufferGetsMoreData) {
    Start();
    uint8_t response[80] = {};
    EXPECT_EQ(Notify(response, nullptr, 0, sizeof response), platform::Status::MoreData);
    EXPECT_EQ(response[0], 0x41);
}

// A notification that comes in while a rebuild runs leads to one more
// rebuild, so the changes it announced are read.
TEST_F(RunServiceTest, NotificationDuringARebuildCausesOneMore) {
    SetTraceMode(true);
    Start();
    auto mutex = platform::NamedMutex::CreateOrOpen(u"CronFileMutex", false);
    ASSERT_EQ(platform::WaitForObject(*mutex, 2000).status, platform::WaitStatus::Signalled);
    ASSERT_EQ(Notify(), platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeWaitingMutex) == 1; }));
    ASSERT_EQ(Notify(), platform::Status::Success);
    mutex->Release();
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count(MsgRegChangeRebuilt), 2u);
}

TEST_F(RunServiceTest, EventLoggingFollowsTheRegistryAfterARebuild) {
    SetTraceMode(true);
    Start();
    EXPECT_EQ(SharedObjects::Get().EventLogging(), 0u);
    ASSERT_EQ(SetEventLogging(u"", 1), 0);
    ASSERT_EQ(Notify(), platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return SharedObjects::Get().EventLogging() == 1; }));
}

// A notification the listener took before ChkRegChange first waited (the
// listener may serve before ChkRegChange gets that far) still leads to a
// rebuild.
TEST_F(RunServiceTest, NotificationBeforeTheFirstWaitIsNotLost) {
    SetTraceMode(true);
    auto serverStop = platform::Event::Create(true, false);
    auto regChange = platform::Event::Create(true, false);
    SharedObjects::Get().SetEvents(serverStop, regChange);
    AccountListAccess::WithoutWorkers().CreateList();
    SharedObjects::Get().CountNotification();
    regChange->Set();
    auto worker = platform::Thread::Start(ChkRegChange);
    ASSERT_TRUE(worker);
    EXPECT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
    serverStop->Set();
    EXPECT_EQ(platform::WaitForObject(*worker, 30000).status, platform::WaitStatus::Signalled);
}

// A notification sent while paused is never lost, whatever time-out the
// client used: it is answered at once, and the rebuild it asks for follows
// the continue, once.
TEST_F(RunServiceTest, NotificationWhilePausedTakesEffectAfterTheContinue) {
    SetTraceMode(true);
    Start();
    HandleControl(platform::ControlPause);
    ASSERT_EQ(CurrentServiceState(), platform::ServicePaused);
    for (uint32_t timeoutMs : {0u, 300u, 5000u}) {
        EXPECT_EQ(Notify(nullptr, nullptr, timeoutMs), platform::Status::Success) << timeoutMs;
    }
    // Longer than the shortest time-out: nothing is rebuilt while paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Count(MsgRegChangeNotified), 0u);
    HandleControl(platform::ControlContinue);
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Count(MsgRegChangeRebuilt), 1u);
}

// A client that reached the pipe and gave up before it was taken (its
// time-out was shorter than the wait for the busy instance) has still
// notified.
TEST_F(RunServiceTest, AClientThatGaveUpStillNotifies) {
    Start();
    const uint64_t before = SharedObjects::Get().NotificationCount();
    std::unique_ptr<platform::NamedPipeClient> busy;
    ASSERT_EQ(platform::NamedPipeClient::Open(NotificationPipeName, 2000, busy),
              platform::Status::Success);
    // Queued behind the busy one, then gone before it was taken.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = platform::Root::RuntimeDir() + "/pipe/kelvand2";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    busy.reset();
    EXPECT_TRUE(Eventually([&] { return SharedObjects::Get().NotificationCount() == before + 2; }));
}

// A notification taken after the first build but before ChkRegChange first
// waits (it is slow to start on a loaded machine) is not reset away: it
// leads to a rebuild.
TEST_F(RunServiceTest, NotificationBeforeChkRegChangeFirstWaitsIsKept) {
    SetTraceMode(true);
    auto serverStop = platform::Event::Create(true, false);
    auto regChange = platform::Event::Create(true, false);
    SharedObjects& shared = SharedObjects::Get();
    shared.SetEvents(serverStop, regChange);
    {
        AccountListAccess access = AccountListAccess::WithoutWorkers();
        access.CreateList();
        ASSERT_TRUE(GetValidAccounts(access));
    }
    shared.MarkListBuilt();
    // The listener's part: counted, then signalled.
    shared.CountNotification();
    regChange->Set();
    auto worker = platform::Thread::Start(ChkRegChange);
    EXPECT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
    serverStop->Set();
    ASSERT_EQ(platform::WaitForObject(*worker, 5000).status, platform::WaitStatus::Signalled);
    EXPECT_EQ(worker->ExitCode(), 0u);
}

// A client that connects and never writes holds the single instance only
// for the pipe's time-out: then it is disconnected and the next
// notification is served and rebuilt.
TEST_F(RunServiceTest, SilentClientIsDisconnectedAndCannotBlockReloads) {
    SetTraceMode(true);
    Start();
    std::unique_ptr<platform::NamedPipeClient> silent;
    ASSERT_EQ(platform::NamedPipeClient::Open(NotificationPipeName, 2000, silent),
              platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
    EXPECT_EQ(Notify(nullptr, nullptr, 20000), platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 2; }));
    // The silent client was let go without an answer.
    uint8_t reply[160];
    uint32_t bytes = 0;
    EXPECT_EQ(silent->Read(reply, sizeof reply, bytes), platform::Status::PipeNotConnected);
}

// The control pipe serves one client at a time. One that connects and never
// writes holds it only for the pipe's read time-out: then it is dropped
// without an answer, and an administrator's call made meanwhile is answered
// as soon as it is gone, not after another wait.
TEST_F(RunServiceTest, SilentControlClientIsDroppedAndAnAdministratorsCallIsAnsweredThen) {
    Start();
    std::unique_ptr<platform::NamedPipeClient> silent;
    // The pipe is made as the body starts; until it is there nobody finds it.
    ASSERT_TRUE(Eventually([&] {
        return platform::NamedPipeClient::Open(ControlPipeName, 2000, silent) ==
               platform::Status::Success;
    }));
    const uint64_t connected = platform::SteadyMilliseconds();
    ControlRequest request;
    request.kind = ControlKind::History;
    ControlReply reply;
    const platform::Status called = CallControlPipe(LocalName, request, reply, 60000);
    const uint64_t answered = platform::SteadyMilliseconds() - connected;
    ASSERT_EQ(called, platform::Status::Success);
    EXPECT_EQ(reply.result, ControlResult::Success);
    // Served once the silent one was dropped at the time-out (five seconds),
    // and not after a second one.
    EXPECT_GE(answered, 4000u);
    EXPECT_LT(answered, 10000u);
    // The silent client was let go without an answer.
    uint8_t nothing[64];
    uint32_t bytes = 0;
    EXPECT_EQ(silent->Read(nothing, sizeof nothing, bytes), platform::Status::PipeNotConnected);
}

// Another connection holds the event log's write lock, as a long reader or
// writer of another process may.
class LockedEventLog {
public:
    LockedEventLog() {
        if (sqlite3_open(platform::Root::EventLogFile().c_str(), &m_db) != SQLITE_OK ||
            sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "the event log could not be locked";
        }
    }
    ~LockedEventLog() { Release(); }
    void Release() {
        if (m_db != nullptr) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }

private:
    sqlite3* m_db = nullptr;
};

// With the event log locked the whole time, the body starts, makes its pass
// (a task runs and its record waits) and stops as if the log were free; once
// it is free, every record is there with the time it was logged at, not the
// time it was written.
TEST_F(RunServiceTest, LockedEventLogHoldsUpNeitherAPassNorAStop) {
    SetTraceMode(true);
    const std::string mark = m_root + "/locked-log-pass-ran";
    ASSERT_EQ(WriteEntryFor(u"root", "touch " + mark), 0);
    ASSERT_EQ(SetEventLogging(u"", 1), 0);
    SharedObjects::Get().SetEventLogging(1);
    ASSERT_TRUE(ServiceEvents().empty()); // the log exists, so that it can be locked
    LockedEventLog lock;
    Start();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(mark); }));
    ASSERT_EQ(Notify(), platform::Status::Success);
    HandleControl(platform::ControlStop);
    // Each record would wait out the log's busy time-out (5 s) if the body
    // wrote them itself.
    EXPECT_TRUE(Stop(4000));
    const int64_t ended = static_cast<int64_t>(std::time(nullptr));
    // Late enough that a record stamped when it was written would show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    lock.Release();

    const auto records = ServiceEvents();
    std::vector<uint32_t> ids;
    for (const auto& record : records) {
        ids.push_back(record.eventId);
        EXPECT_LE(record.timeWritten, ended) << std::hex << record.eventId;
    }
    for (uint32_t id :
         {MsgServiceStarted, MsgStopRequested, MsgRegChangeShutdown, MsgShuttingDown}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << std::hex << id;
    }
    // One pass at the start, and one more when a minute began meanwhile.
    EXPECT_GE(std::count(ids.begin(), ids.end(), MsgTaskRun), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), MsgRecordsDropped), 0);
}

// Only a full queue drops records, and the drop is itself recorded, with the
// count, once there is room again.
TEST_F(RunServiceTest, AFullLogQueueDropsRecordsAndRecordsTheDrop) {
    ASSERT_TRUE(ServiceEvents().empty());
    EventLogQueue::Instance().SetCapacityForTesting(5);
    {
        LockedEventLog lock;
        for (int i = 0; i < 12; ++i) {
            LogEvent(LevelInformation, MsgPauseRequested, u"kelvand Pause Requested");
        }
        lock.Release();
        ASSERT_TRUE(FlushEventLog(60000));
    }
    EventLogQueue::Instance().SetCapacityForTesting(EventLogQueue::DefaultCapacity);
    const auto records = ServiceEvents();
    size_t written = 0;
    uint64_t dropped = 0;
    int dropRecords = 0;
    for (const auto& record : records) {
        if (record.eventId == MsgPauseRequested) {
            ++written;
        } else if (record.eventId == MsgRecordsDropped) {
            ++dropRecords;
            EXPECT_EQ(record.type, platform::EventWarning);
            ASSERT_EQ(record.strings.size(), 2u);
            dropped = std::stoull(platform::ToUtf8(record.strings[1]));
        }
    }
    // One record may have been out of the queue, waiting for the lock.
    EXPECT_GE(written, 5u);
    EXPECT_LE(written, 6u);
    EXPECT_EQ(dropRecords, 1);
    EXPECT_EQ(written + dropped, 12u);
}

// A second instance on a computer that already runs one refuses before it
// builds a list or launches anything; the first one's lock is its own.
TEST_F(RunServiceTest, SecondInstanceRefusesBeforeItRunsAnything) {
    const std::string mark = m_root + "/second-instance-ran";
    ASSERT_EQ(WriteEntryFor(u"root", "touch " + mark), 0);
    std::unique_ptr<platform::InstanceLock> first;
    ASSERT_EQ(platform::InstanceLock::Acquire("kelvand2", first), platform::Status::Success);
    RunService({u"kelvand2"});
    EXPECT_EQ(ServiceEventIds(), (std::vector<uint32_t>{MsgAlreadyRunning, MsgShuttingDown}));
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_EQ(Notify(nullptr, nullptr, 100), platform::Status::NotFound);

    // Once the first has gone, the next start is the only one and runs.
    first.reset();
    Start();
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(mark); }));
}

TEST_F(RunServiceTest, StopOfAPausedServiceEndsTheBody) {
    FakeClock clock(2026, 1, 5, 10, 30, 1, 0);
    Start();
    HandleControl(platform::ControlPause);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t start = platform::SteadyMilliseconds();
    HandleControl(platform::ControlStop);
    ASSERT_TRUE(Stop());
    EXPECT_LT(platform::SteadyMilliseconds() - start, kWellBeforeTheBoundaryMs);
}

// The pipe is the service's alone: a second server of the same name cannot
// be made, and the first start's listener asks for the stop.
TEST_F(RunServiceTest, PipeThatCannotBeCreatedStopsTheService) {
    std::unique_ptr<platform::NamedPipeServer> squatter;
    ASSERT_EQ(
        platform::NamedPipeServer::Create(NotificationPipeName, 1, 0, 0, 5000, nullptr, squatter),
        platform::Status::Success);
    m_body = platform::Thread::Start([] {
        RunService({u"kelvand2"});
        return 0u;
    });
    ASSERT_EQ(platform::WaitForObject(*m_body, 30000).status, platform::WaitStatus::Signalled);
    m_body.reset();
    EXPECT_EQ(Count(MsgNoPipe), 1u);
    EXPECT_EQ(ServiceEventIds().back(), MsgShuttingDown);
}

} // namespace

namespace {

TEST(NotificationPipeSecurity, AdmitsTheAdministratorsOnly) {
    NotificationPipeSecurity security;
    ASSERT_EQ(BuildPipeSecurity(security), PipeSecurityResult::Ready);
    const platform::SecurityDescriptor* sd = security.attributes.securityDescriptor;
    ASSERT_EQ(sd, &security.descriptor);
    EXPECT_EQ(security.attributes.length, 12u);
    EXPECT_TRUE(platform::IsValidSecurityDescriptor(sd));
    ASSERT_NE(sd->dacl, nullptr);
    EXPECT_EQ(sd->dacl->aceCount, 1);
    EXPECT_TRUE(platform::AclGrants(sd, platform::AdministratorsSid(), platform::GenericWrite));
    EXPECT_FALSE(platform::AclGrants(sd, platform::SidForUid(1000), platform::GenericRead));
    EXPECT_FALSE(platform::AclGrants(sd, platform::SidForUid(65534), platform::GenericWrite));
}

} // namespace
