#include "FakeClock.h"
#include "ServiceFixture.h"

#include "platform/sync/Clock.h"
#include "service/AccountListAccess.h"
#include "service/Logging.h"

#include "platform/pipes/NamedPipe.h"
#include "platform/scm/ServiceControl.h"
#include "platform/sync/Sync.h"
#include "service/Messages.h"
#include "service/Notification.h"
#include "service/RunService.h"
#include "service/ServiceMain.h"
#include "service/ServiceStatus.h"
#include "service/SharedObjects.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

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
    // An account that another process removes while the list is built is
    // skipped, after its failed lookup has been reported.
    ids.erase(std::remove(ids.begin(), ids.end(), MsgAccountLookupFailed), ids.end());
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
    SetTraceMode(true);
    for (int round = 0; round < 20; ++round) {
        SharedObjects::Get().ResetForTesting();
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

// A paused service takes no notification: the client gets its answer only
// after the continue, and the rebuild waits as well.
TEST_F(RunServiceTest, PausedServiceAnswersAfterTheContinue) {
    SetTraceMode(true);
    Start();
    HandleControl(platform::ControlPause);
    ASSERT_EQ(CurrentServiceState(), platform::ServicePaused);
    std::atomic<bool> answered{false};
    // The client's wait is bounded far beyond what a loaded machine needs.
    std::thread client(
        [&] { answered = Notify(nullptr, nullptr, 60000) == platform::Status::Success; });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(answered);
    EXPECT_EQ(Count(MsgRegChangeRebuilt), 0u);
    HandleControl(platform::ControlContinue);
    client.join();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(Eventually([&] { return Count(MsgRegChangeRebuilt) == 1; }));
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
