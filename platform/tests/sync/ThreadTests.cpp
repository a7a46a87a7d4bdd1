/*
 * Checks a platform thread from outside: its exit code, its id, when it counts as signalled and
 * what its controls do. Several workers park on a manual-reset event, so the test decides when
 * they may end. Final exit codes and released captures are checked only after Ends has seen the
 * thread signalled.
 */
#include "platform/sync/Sync.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace platform;
using namespace synctest;

namespace {

TEST(Thread, ExitCodeIsStillActiveUntilTheProcedureReturns) {
    auto go = Event::Create(true, false);
    auto worker = Thread::Start([&] {
        WaitForObject(*go, Infinite);
        return 42u;
    });
    ASSERT_TRUE(worker);
    // The worker cannot return before go is set, so this read does not race with its end.
    EXPECT_EQ(worker->ExitCode(), StillActive);
    EXPECT_EQ(StillActive, 259u);
    EXPECT_EQ(WaitForObject(*worker, 20).status, WaitStatus::Timeout);
    go->Set();
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(worker->ExitCode(), 42u);
}

TEST(Thread, IdsAreTheLayersOwnAndDistinct) {
    std::atomic<uint64_t> inside{0};
    auto worker = Thread::Start([&] {
        inside = CurrentThreadId();
        return 0u;
    });
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(inside, worker->Id());

    uint64_t other = 0;
    // A thread that was not started through Thread::Start needs an id too, distinct from the
    // others and not 0.
    std::thread([&] { other = CurrentThreadId(); }).join();
    const uint64_t main = CurrentThreadId();
    EXPECT_EQ(CurrentThreadId(), main);
    std::set<uint64_t> ids{inside.load(), other, main};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(Thread, DroppingTheHandleLeavesTheThreadRunning) {
    auto go = Event::Create(true, false);
    auto done = Event::Create(true, false);
    // The closure holds its own shares of both events, so they live as long as the worker needs
    // them.
    Thread::Start([go, done] {
        WaitForObject(*go, Infinite);
        done->Set();
        return 0u;
    }).reset();
    go->Set();
    EXPECT_EQ(WaitForObject(*done, PromptlyMs).status, WaitStatus::Signalled);
}

TEST(Thread, EmptyProcedureIsRefused) {
    SetLastError(0);
    EXPECT_FALSE(Thread::Start(Thread::Procedure()));
    EXPECT_EQ(LastError(), Code(Status::InvalidParameter));
}

TEST(Thread, CapturesAreReleasedBeforeTheThreadIsSignalled) {
    auto resource = std::make_shared<int>(1);
    std::weak_ptr<int> watch = resource;
    // The move leaves the closure with the only strong reference, so the weak pointer expires only
    // when the closure is destroyed.
    auto worker = Thread::Start([resource = std::move(resource)] { return 0u; });
    ASSERT_TRUE(Ends(*worker));
    EXPECT_TRUE(watch.expired());
}

TEST(Thread, ControlsOfAnEndedThreadChangeNothing) {
    auto worker = Thread::Start([] { return 3u; });
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(worker->Suspend(), Status::Success);
    EXPECT_EQ(worker->Resume(), Status::Success);
    // Terminate(9) must not overwrite the 3 already recorded.
    EXPECT_EQ(worker->Terminate(9), Status::Success);
    EXPECT_EQ(worker->ExitCode(), 3u);
}

TEST(Thread, ResumeOfARunningThreadIsHarmless) {
    auto go = Event::Create(true, false);
    auto worker = Thread::Start([&] {
        WaitForObject(*go, Infinite);
        return 0u;
    });
    EXPECT_EQ(worker->Resume(), Status::Success);
    go->Set();
    EXPECT_TRUE(Ends(*worker));
}

} // namespace
