#include "FakeClock.h"
#include "ServiceFixture.h"

#include "platform/sync/Clock.h"
#include "service/Logging.h"

#include "platform/common/Text.h"
#include "platform/sync/Sync.h"
#include "service/AccountListAccess.h"
#include "service/Messages.h"
#include "service/SharedObjects.h"
#include "service/TaskLauncher.h"
#include "service/TimeKeeper.h"
#include "store/CronEntry.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace {

platform::LocalTime At(int minute, int second, int millisecond) {
    platform::LocalTime t;
    t.year = 2026;
    t.month = 1;
    t.day = 5;
    t.dayOfWeek = 1;
    t.hour = 10;
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    t.millisecond = static_cast<uint16_t>(millisecond);
    return t;
}

TEST(MillisecondsToNextMinute, CountsFromTheReading) {
    struct Case {
        int second, millisecond;
        uint32_t expected;
    };
    // A leap second (second 60) wakes at once, but never with a zero sleep.
    const Case cases[] = {{0, 0, 60000}, {0, 1, 59999}, {30, 0, 30000}, {59, 999, 1},
                          {57, 0, 3000}, {60, 0, 1},    {60, 999, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(MillisecondsToNextMinute(At(30, c.second, c.millisecond)), c.expected)
            << c.second << "." << c.millisecond;
    }
}

class SleepTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        m_serverStop = platform::Event::Create(true, false);
        SharedObjects::Get().SetEvents(m_serverStop, platform::Event::Create(true, false));
    }
    std::shared_ptr<platform::Event> m_serverStop;
};

TEST_F(SleepTest, WakesAtTheNextBoundary) {
    FakeClock clock(2026, 1, 5, 10, 30, 59, 700);
    SleepToNextMinute();
    // Read on the clock that was slept on, so a loaded machine's delays on
    // either side do not count: past the boundary, and not a minute late.
    const platform::LocalTime woke = clock.Now();
    EXPECT_EQ(woke.minute, 31);
    EXPECT_LT(woke.second, 30);
}

TEST_F(SleepTest, StopEndsTheSleepAtOnce) {
    FakeClock clock(2026, 1, 5, 10, 30, 1, 0); // 59 s to the boundary
    // Timed from the stop itself, so a slow start of either thread on a
    // loaded machine is not counted.
    std::atomic<uint64_t> stoppedAt{0};
    std::thread stopper([this, &stoppedAt] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stoppedAt = platform::SteadyMilliseconds();
        m_serverStop->Set();
    });
    SleepToNextMinute();
    const uint64_t woke = platform::SteadyMilliseconds();
    stopper.join();
    ASSERT_NE(stoppedAt.load(), 0u);
    // Far below the 59 s a sleep that missed the stop would take.
    EXPECT_LT(woke - stoppedAt, 30000u);
}

// A timer that fires while the wall clock still reads the old minute must
// not lead to a second pass in that minute; a clock set back is a new
// reading and ends the sleep.
TEST_F(SleepTest, EarlyWakeUpSleepsOffTheRestOfTheMinute) {
    int reading = 0;
    const platform::LocalTime readings[] = {At(30, 59, 900), At(30, 59, 950), At(31, 0, 1)};
    platform::SetLocalTimeSource([&] { return readings[std::min(reading++, 2)]; });
    SleepToNextMinute();
    platform::SetLocalTimeSource({});
    EXPECT_EQ(reading, 3);
}

// Where a wake-up's reading leads. The readings are the start, then one per
// wake-up (the last one repeated).
TEST_F(SleepTest, AWakeUpEndsTheSleepUnlessItRepeatsTheStartMinute) {
    struct Case {
        const char* name;
        std::vector<platform::LocalTime> readings;
        int taken; // readings taken when the sleep ends
    };
    const Case cases[] = {
        // A second pass of the start minute would launch its tasks twice.
        {"the start instant itself sleeps on", {At(30, 59, 900), At(30, 59, 900), At(31, 0, 1)}, 3},
        // Later within its minute than the start, but a minute later: it
        // must end the sleep, or that minute is never tested.
        {"a later minute ends it", {At(30, 59, 900), At(31, 59, 950), At(32, 0, 1)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reading = 0;
        platform::SetLocalTimeSource([&] {
            const size_t at = std::min<size_t>(reading++, c.readings.size() - 1);
            return c.readings[at];
        });
        SleepToNextMinute();
        platform::SetLocalTimeSource({});
        EXPECT_EQ(reading, c.taken);
    }
}

TEST_F(SleepTest, ClockSetBackEndsTheSleep) {
    int reading = 0;
    const platform::LocalTime readings[] = {At(30, 59, 950), At(30, 10, 0)};
    platform::SetLocalTimeSource([&] { return readings[std::min(reading++, 1)]; });
    SleepToNextMinute();
    platform::SetLocalTimeSource({});
    EXPECT_EQ(reading, 2);
}

// TimeKeeper over a list made by hand: a permitted account with an enabled
// and a disabled entry, and an account that is not permitted.
class TimeKeeperTest : public SleepTest {
protected:
    void SetUp() override {
        SleepTest::SetUp();
        m_work = m_root + "/work";
        std::filesystem::create_directories(m_work);
        AccountListAccess access = AccountListAccess::WithoutWorkers();
        access.CreateList();
        access.List()->push_back(
            Account(u"root", 1, {{"allowed-enabled", 1}, {"allowed-disabled", 0}}));
        access.List()->push_back(Account(u"daemon", 0, {{"not-allowed", 1}}));
    }
    void TearDown() override {
        if (m_thread) {
            m_serverStop->Set();
            m_thread->Terminate(0);
            platform::WaitForObject(*m_thread, 5000);
        }
        AccountListAccess access = AccountListAccess::WithoutWorkers();
        access.DeleteList();
        SleepTest::TearDown();
    }

    std::unique_ptr<CTabEntry> Account(const std::u16string& name, uint32_t allowed,
                                       std::vector<std::pair<std::string, uint32_t>> entries) {
        auto tab = std::make_unique<CTabEntry>();
        tab->AccountName = name;
        tab->Allowed = allowed;
        EXPECT_TRUE(
            BuildProcSecDesc(name, tab->ProcessSecurity, tab->SecurityDescriptor, tab->ProcessAcl));
        for (const auto& [mark, enabled] : entries) {
            auto entry = std::make_unique<CCronEntry>();
            SetEveryMinute(*entry);
            entry->Enabled = enabled;
            entry->Priority = 2;
            entry->CmdString = platform::FromUtf8("echo x >> " + m_work + "/" + mark);
            tab->EntryList.push_back(std::move(entry));
        }
        return tab;
    }

    int Runs(const std::string& mark) const {
        std::ifstream in(m_work + "/" + mark);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
        return lines;
    }

    std::string m_work;
    std::shared_ptr<platform::Thread> m_thread;
};

TEST_F(TimeKeeperTest, PassAtStartThenAtEachBoundaryForPermittedEnabledEntriesOnly) {
    FakeClock clock(2026, 1, 5, 10, 30, 59, 0);
    // Held until the first pass is done, however long a loaded machine
    // takes for it, so that the pass and the boundary come in that order.
    clock.Hold();
    SetTraceMode(true);
    m_thread = platform::Thread::Start(TimeKeeper);
    ASSERT_TRUE(m_thread);
    ASSERT_TRUE(Eventually([&] { return Runs("allowed-enabled") == 1; }));
    clock.Run();
    // The boundary is a second away: the second pass follows it.
    ASSERT_TRUE(Eventually([&] { return Runs("allowed-enabled") == 2; }));
    EXPECT_EQ(clock.Now().minute, 31);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Runs("allowed-enabled"), 2);
    EXPECT_EQ(Runs("allowed-disabled"), 0);
    EXPECT_EQ(Runs("not-allowed"), 0);

    m_serverStop->Set();
    ASSERT_EQ(platform::WaitForObject(*m_thread, 1000).status, platform::WaitStatus::Signalled);
    EXPECT_EQ(m_thread->ExitCode(), 0u);
    const std::vector<uint32_t> pass = {MsgTimeKeeperWaiting, MsgTimeKeeperInMutex,
                                        MsgTimeKeeperReleased};
    std::vector<uint32_t> expected;
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(),
                    {MsgTimeKeeperWaiting, MsgTimeKeeperShutdown, MsgTimeKeeperExit});
    EXPECT_EQ(ServiceEventIds(), expected);
}

// While another thread owns the list, TimeKeeper waits; the stop wins over
// the mutex when both are there.
TEST_F(TimeKeeperTest, StopWinsOverTheMutex) {
    FakeClock clock(2026, 1, 5, 10, 30, 10, 0);
    auto mutex = platform::NamedMutex::CreateOrOpen(u"CronFileMutex", false);
    ASSERT_TRUE(mutex);
    ASSERT_EQ(platform::WaitForObject(*mutex, 1000).status, platform::WaitStatus::Signalled);
    m_thread = platform::Thread::Start(TimeKeeper);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Runs("allowed-enabled"), 0);
    m_serverStop->Set();
    mutex->Release();
    ASSERT_EQ(platform::WaitForObject(*m_thread, 1000).status, platform::WaitStatus::Signalled);
    EXPECT_EQ(Runs("allowed-enabled"), 0);
}

} // namespace
