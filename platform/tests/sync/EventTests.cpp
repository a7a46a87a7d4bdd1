/*
 * Checks how events change state when set, reset and waited on, alone and with several threads
 * waiting. A manual-reset event stays signalled until Reset and lets all its waiters through; an
 * auto-reset event is used up by the one wait it satisfies. Zero-timeout waits serve as probes of
 * the state, but on an auto-reset event such a probe also consumes the signal, so the order of the
 * checks matters.
 */
#include "platform/sync/Sync.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace platform;
using namespace synctest;

namespace {

// Both waits use a zero timeout, so secondWait shows what the first one left behind: for an
// auto-reset event that starts signalled, Signalled and then Timeout.
struct EventCase {
    const char* name;
    bool manualReset;
    bool initiallySignalled;
    WaitStatus firstWait;
    WaitStatus secondWait;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

class EventStates : public testing::TestWithParam<EventCase> {};

TEST_P(EventStates, TwoWaitsInARow) {
    const EventCase& c = GetParam();
    auto event = Event::Create(c.manualReset, c.initiallySignalled);
    ASSERT_TRUE(event);
    EXPECT_EQ(WaitForObject(*event, 0).status, c.firstWait);
    EXPECT_EQ(WaitForObject(*event, 0).status, c.secondWait);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventStates,
                         testing::Values(EventCase{"ManualSignalledStaysSignalled", true, true,
                                                   WaitStatus::Signalled, WaitStatus::Signalled},
                                         EventCase{"ManualUnsignalled", true, false,
                                                   WaitStatus::Timeout, WaitStatus::Timeout},
                                         EventCase{"AutoResetsOnFirstWait", false, true,
                                                   WaitStatus::Signalled, WaitStatus::Timeout},
                                         EventCase{"AutoUnsignalled", false, false,
                                                   WaitStatus::Timeout, WaitStatus::Timeout}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Event, ManualResetStaysSignalledUntilReset) {
    auto event = Event::Create(true, false);
    event->Set();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WaitForObject(*event, 0).status, WaitStatus::Signalled);
    }
    event->Reset();
    EXPECT_EQ(WaitForObject(*event, 0).status, WaitStatus::Timeout);
}

TEST(Event, SettingAnAutoResetEventTwiceDoesNotCount) {
    auto event = Event::Create(false, false);
    event->Set();
    // The state is a flag, not a counter, so this call adds nothing and a single wait uses up
    // both.
    event->Set();
    EXPECT_EQ(WaitForObject(*event, 0).status, WaitStatus::Signalled);
    EXPECT_EQ(WaitForObject(*event, 0).status, WaitStatus::Timeout);
}

TEST(Event, ManualSetReleasesEveryWaiter) {
    auto event = Event::Create(true, false);
    std::vector<std::shared_ptr<Thread>> waiters;
    for (int i = 0; i < 3; ++i) {
        // Each thread captures its own copy of the pointer and reports through its exit code, 0
        // for a signalled wait.
        waiters.push_back(Thread::Start([event] {
            return WaitForObject(*event, Infinite).status == WaitStatus::Signalled ? 0u : 1u;
        }));
    }
    // Lets the threads reach their waits, so that Set has blocked waiters to release.
    Pause();
    event->Set();
    for (auto& waiter : waiters) {
        ASSERT_TRUE(Ends(*waiter));
        EXPECT_EQ(waiter->ExitCode(), 0u);
    }
}

TEST(Event, AutoResetReleasesExactlyOneOfTwoWaiters) {
    auto event = Event::Create(false, false);
    std::atomic<int> released{0};
    auto waiter = [&] {
        WaitForObject(*event, Infinite);
        ++released;
        return 0u;
    };
    auto first = Thread::Start(waiter);
    auto second = Thread::Start(waiter);
    WorkerGuard firstGuard(first), secondGuard(second);
    Pause();
    ASSERT_EQ(released, 0);

    event->Set();
    ASSERT_TRUE(Eventually([&] { return released == 1; }));
    // The count has reached 1 already; this pause gives a wrongly released second waiter time to
    // show itself.
    Pause();
    EXPECT_EQ(released, 1);
    // The event reset when it released the first waiter.
    EXPECT_EQ(WaitForObject(*event, 0).status, WaitStatus::Timeout);

    // Frees the waiter still blocked, which proves that it was waiting all along and had not been
    // lost.
    event->Set();
    EXPECT_TRUE(Eventually([&] { return released == 2; }));
}

} // namespace
