/*
 * Checks that threads begun with Thread::Start can be suspended, resumed and terminated, and that
 * these requests take effect at blocking calls and at CooperationPoint rather than at arbitrary
 * instructions. Workers publish their progress through atomics, from which the test thread judges
 * whether they run, are held or have unwound. While a worker owns a mutex both kinds of request
 * are put off until it has released it. Terminate unwinds the worker's stack, so destructors run,
 * and the exit code given first is the one kept.
 */
#include "platform/sync/Sync.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace platform;
using namespace synctest;

namespace {

// A worker that counts its rounds; each round ends in a blocking call.
struct Counting {
    std::atomic<int> rounds{0};

    // After Suspend has returned, a worker may finish the round it is in, so
    // the count may move by one more, and never by more.
    void ExpectFrozen(Thread& thread) {
        // The first comparison allows for the round in progress, the second allows nothing. The
        // zero wait at the end tells a held thread from one that has ended, since an ended thread
        // would be signalled and its count would stand still too.
        const int atSuspend = rounds;
        Pause();
        const int later = rounds;
        EXPECT_LE(later, atSuspend + 1);
        Pause();
        EXPECT_EQ(rounds, later);
        EXPECT_EQ(WaitForObject(thread, 0).status, WaitStatus::Timeout);
    }

    bool MovesOn() {
        const int now = rounds;
        // Needs at least four new rounds, for instance 14 after 10, so the single leftover round
        // that a suspended worker may finish cannot pass for progress.
        return Eventually([&] { return rounds > now + 3; });
    }
};

TEST(Suspend, FreezesASleepingLoopAndResumeContinuesIt) {
    Counting counting;
    auto worker = Thread::Start([&] {
        for (;;) {
            ++counting.rounds;
            platform::Sleep(1);
        }
        // Not reached, but it gives the lambda the unsigned return type of a thread's exit code.
        return 0u;
    });
    WorkerGuard guard(worker);
    ASSERT_TRUE(counting.MovesOn());

    ASSERT_EQ(worker->Suspend(), Status::Success);
    counting.ExpectFrozen(*worker);
    ASSERT_EQ(worker->Resume(), Status::Success);
    EXPECT_TRUE(counting.MovesOn());
}

TEST(Suspend, CountsNest) {
    Counting counting;
    auto worker = Thread::Start([&] {
        for (;;) {
            ++counting.rounds;
            platform::Sleep(1);
        }
        return 0u;
    });
    WorkerGuard guard(worker);
    worker->Suspend();
    worker->Suspend();
    // Two suspends less one resume leave a count of one, so the worker must still be held; the
    // next Resume brings it to zero.
    worker->Resume();
    counting.ExpectFrozen(*worker);
    worker->Resume();
    EXPECT_TRUE(counting.MovesOn());
}

TEST(Suspend, FrozenWaiterDoesNotPassASignalledEvent) {
    // Manual reset, so the Set made during the suspend is still there for the worker to find after
    // the resume.
    auto event = Event::Create(true, false);
    std::atomic<int> passed{0};
    auto worker = Thread::Start([&] {
        WaitForObject(*event, Infinite);
        ++passed;
        return 0u;
    });
    WorkerGuard guard(worker);
    ASSERT_EQ(worker->Suspend(), Status::Success);
    event->Set();
    Pause();
    EXPECT_EQ(passed, 0);
    worker->Resume();
    EXPECT_TRUE(Ends(*worker));
    EXPECT_EQ(passed, 1);
}

TEST(Suspend, FrozenWaiterDoesNotTakeAFreedMutex) {
    // Created owned by the test thread, so the worker has to block until the Release below.
    auto mutex = NamedMutex::CreateOrOpen(u"SuspendFrozenWaiter", true);
    std::atomic<bool> owned{false};
    auto worker = Thread::Start([&] {
        WaitForObject(*mutex, Infinite);
        owned = true;
        mutex->Release();
        return 0u;
    });
    WorkerGuard guard(worker);
    // Gives the worker time to be inside the wait, so that the suspend meets a waiter already
    // queued on the mutex.
    Pause(20);
    ASSERT_EQ(worker->Suspend(), Status::Success);
    ASSERT_EQ(mutex->Release(), Status::Success);
    Pause();
    EXPECT_FALSE(owned);
    // Nobody holds it: the frozen thread took nothing.
    EXPECT_EQ(WaitForObject(*mutex, 0).status, WaitStatus::Signalled);
    // Without this the resumed worker could not get the mutex and would not end.
    mutex->Release();

    worker->Resume();
    ASSERT_TRUE(Ends(*worker));
    EXPECT_TRUE(owned);
}

TEST(Suspend, FrozenAutoResetWaiterLeavesTheEventToOthers) {
    auto event = Event::Create(false, false);
    std::atomic<int> frozenPassed{0};
    auto frozen = Thread::Start([&] {
        WaitForObject(*event, Infinite);
        ++frozenPassed;
        return 0u;
    });
    WorkerGuard guard(frozen);
    frozen->Suspend();
    event->Set();
    // A single Set lets one waiter through. Had the frozen thread used it up, this wait would time
    // out.
    EXPECT_EQ(WaitForObject(*event, PromptlyMs).status, WaitStatus::Signalled);
    EXPECT_EQ(frozenPassed, 0);
}

TEST(Suspend, SleepThatEndsWhileSuspendedWaitsForTheResume) {
    std::atomic<bool> woke{false};
    auto worker = Thread::Start([&] {
        platform::Sleep(30);
        woke = true;
        return 0u;
    });
    WorkerGuard guard(worker);
    worker->Suspend();
    // Outlasts the worker's 30 ms sleep, so by the end of this pause it is the suspend that keeps
    // woke false.
    Pause(SettleMs + 30);
    EXPECT_FALSE(woke);
    worker->Resume();
    EXPECT_TRUE(Ends(*worker));
    EXPECT_TRUE(woke);
}

TEST(Suspend, DeferredWhileTheThreadOwnsAMutex) {
    auto mutex = NamedMutex::CreateOrOpen(u"SuspendDeferred", false);
    // The three events mark the stages: owned says the mutex is held before Suspend is called,
    // proceed ends the wait made while owning it, and release ends the counting loop. Suspending
    // before owned is set could freeze the worker ahead of the mutex, which is a different case.
    auto owned = Event::Create(true, false);
    auto proceed = Event::Create(true, false);
    auto release = Event::Create(true, false);
    Counting counting;
    std::atomic<bool> passedWait{false};
    auto worker = Thread::Start([&] {
        WaitForObject(*mutex, Infinite);
        owned->Set();
        // Waits and sleeps while owning the mutex ignore the suspend.
        WaitForObject(*proceed, Infinite);
        passedWait = true;
        // A zero timeout polls the event, so the loop goes on counting while the mutex is held.
        while (WaitForObject(*release, 0).status != WaitStatus::Signalled) {
            ++counting.rounds;
            platform::Sleep(1);
        }
        mutex->Release();
        for (;;) {
            ++counting.rounds;
            platform::Sleep(1);
        }
        return 0u;
    });
    WorkerGuard guard(worker);
    ASSERT_EQ(WaitForObject(*owned, PromptlyMs).status, WaitStatus::Signalled);

    ASSERT_EQ(worker->Suspend(), Status::Success);
    proceed->Set();
    ASSERT_TRUE(Eventually([&] { return passedWait.load(); }));
    EXPECT_TRUE(counting.MovesOn());

    release->Set();
    // Once the mutex is free the worker freezes at its next sleep.
    ASSERT_EQ(WaitForObject(*mutex, PromptlyMs).status, WaitStatus::Signalled);
    // Handed straight back; the test needed it just as proof that the worker had let go.
    mutex->Release();
    // The worker may add one round between its release and its next Sleep, which is the one extra
    // round that ExpectFrozen tolerates.
    counting.ExpectFrozen(*worker);
    // The suspend was put off, not dropped, so it still takes a Resume to undo it.
    worker->Resume();
    EXPECT_TRUE(counting.MovesOn());
}

// Where a worker can be blocked when it is ended.
struct BlockCase {
    const char* name;
    std::function<void(Event& never)> block;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminateBlocked : public testing::TestWithParam<BlockCase> {};

TEST_P(TerminateBlocked, EndsPromptlyWithTheCodeAndUnwinds) {
    auto never = Event::Create(true, false);
    auto started = Event::Create(true, false);
    std::atomic<bool> destructorRan{false};
    std::atomic<bool> afterBlock{false};
    // Its destructor runs if the stack is unwound and would not run if the thread were simply
    // stopped.
    struct Witness {
        std::atomic<bool>& ran;
        ~Witness() { ran = true; }
    };
    auto worker = Thread::Start([&] {
        Witness witness{destructorRan};
        started->Set();
        GetParam().block(*never);
        afterBlock = true;
        return 0u;
    });
    ASSERT_EQ(WaitForObject(*started, PromptlyMs).status, WaitStatus::Signalled);
    // The worker sets started before it blocks, so this gives it time to get into the call.
    // Terminate then has to wake a blocked thread, not just be noticed on entry.
    Pause(20);
    ASSERT_EQ(worker->Terminate(77), Status::Success);
    ASSERT_TRUE(Ends(*worker));
    // The code comes from Terminate; had the body returned normally it would be 0.
    EXPECT_EQ(worker->ExitCode(), 77u);
    EXPECT_TRUE(destructorRan);
    EXPECT_FALSE(afterBlock);
}

// A block outside the wait engine, as pipe code has it: a kernel wait on a
// descriptor, woken through a self-pipe by the BlockingScope.
void BlockInPoll() {
    int wake[2];
    // Non-blocking on both ends: the drain loop stops when the pipe is empty, and the wake
    // callback cannot stall on a full one. ASSERT_EQ returns from the function on failure, which
    // works here because it returns void.
    ASSERT_EQ(pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    struct Closer {
        int* fds;
        ~Closer() {
            close(fds[0]);
            close(fds[1]);
        }
    } closer{wake};
    // Declared after closer and so destroyed before it, which means the callback is withdrawn
    // while the descriptor it writes to is still open.
    BlockingScope scope([fd = wake[1]] {
        const char byte = 1;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
    });
    for (;;) {
        // The request is acted on here, not in poll, which knows nothing of it. A wake that
        // arrives between this call and poll is not lost: its byte stays in the pipe and poll
        // returns at once.
        CooperationPoint();
        pollfd polled{wake[0], POLLIN, 0};
        poll(&polled, 1, -1);
        char drained[16];
        // Empties the pipe, or the old byte would make each later poll return immediately and the
        // loop would spin.
        while (read(wake[0], drained, sizeof drained) > 0) {
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, TerminateBlocked,
    testing::Values(BlockCase{"SleepInfinite", [](Event&) { platform::Sleep(Infinite); }},
                    BlockCase{"SleepOneMinute", [](Event&) { platform::Sleep(60000); }},
                    BlockCase{"WaitInfinite", [](Event& never) { WaitForObject(never, Infinite); }},
                    BlockCase{"WaitAllInfinite",
                              [](Event& never) {
                                  // Already signalled, so one of the two objects is ready and the
                                  // wait must still go on for the other.
                                  auto other = Event::Create(true, true);
                                  WaitForObjects({other.get(), &never}, true, Infinite);
                              }},
                    BlockCase{"LongTimeout", [](Event& never) { WaitForObject(never, 60000); }},
                    BlockCase{"PollWithBlockingScope", [](Event&) { BlockInPoll(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Terminate, EndsASuspendedThreadWithoutResumingIt) {
    Counting counting;
    auto worker = Thread::Start([&] {
        for (;;) {
            ++counting.rounds;
            platform::Sleep(1);
        }
        return 0u;
    });
    ASSERT_TRUE(counting.MovesOn());
    worker->Suspend();
    counting.ExpectFrozen(*worker);
    // Read after ExpectFrozen, when the leftover round is over. The count can therefore be
    // compared exactly at the end: one more round would mean that the worker was let run before it
    // ended.
    const int frozenAt = counting.rounds;
    ASSERT_EQ(worker->Terminate(5), Status::Success);
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(worker->ExitCode(), 5u);
    EXPECT_EQ(counting.rounds, frozenAt);
}

TEST(Terminate, DeferredWhileTheThreadOwnsAMutexAndLeavesItReleased) {
    auto mutex = NamedMutex::CreateOrOpen(u"TerminateDeferred", false);
    auto owned = Event::Create(true, false);
    auto release = Event::Create(true, false);
    Counting counting;
    auto worker = Thread::Start([&] {
        WaitForObject(*mutex, Infinite);
        owned->Set();
        while (WaitForObject(*release, 0).status != WaitStatus::Signalled) {
            ++counting.rounds;
            platform::Sleep(1);
        }
        mutex->Release();
        // The first blocking call after the release, where the put-off request takes effect;
        // otherwise the worker would sleep here for good.
        platform::Sleep(Infinite);
        return 0u;
    });
    ASSERT_EQ(WaitForObject(*owned, PromptlyMs).status, WaitStatus::Signalled);
    ASSERT_EQ(worker->Terminate(8), Status::Success);
    // Each round makes two blocking calls, so progress shows that they ignore the request while
    // the mutex is owned.
    EXPECT_TRUE(counting.MovesOn());
    EXPECT_EQ(worker->ExitCode(), StillActive);

    release->Set();
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(worker->ExitCode(), 8u);
    // It ended after releasing, so nothing was abandoned.
    EXPECT_EQ(WaitForObject(*mutex, 0).status, WaitStatus::Signalled);
    mutex->Release();
}

TEST(Terminate, FirstExitCodeWins) {
    auto worker = Thread::Start([] {
        platform::Sleep(Infinite);
        return 0u;
    });
    worker->Suspend();
    worker->Terminate(5);
    worker->Terminate(6);
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(worker->ExitCode(), 5u);
}

TEST(Terminate, OfItselfTakesEffectAtItsNextBlockingCall) {
    // The worker may run before Start has returned its handle. It waits for this event, which is
    // set after self has been assigned, so it does not read an empty pointer.
    auto handleReady = Event::Create(true, false);
    std::shared_ptr<Thread> self;
    std::atomic<bool> beforeBlock{false};
    std::atomic<bool> afterBlock{false};
    auto worker = Thread::Start([&] {
        WaitForObject(*handleReady, Infinite);
        // Terminating oneself records the request and returns, which is why beforeBlock is still
        // set.
        self->Terminate(11);
        beforeBlock = true;
        // Even a sleep of zero counts as a blocking call, so the thread unwinds from here.
        platform::Sleep(0);
        afterBlock = true;
        return 0u;
    });
    self = worker;
    handleReady->Set();
    ASSERT_TRUE(Ends(*worker));
    EXPECT_EQ(worker->ExitCode(), 11u);
    EXPECT_TRUE(beforeBlock);
    EXPECT_FALSE(afterBlock);
}

TEST(Terminate, IsStickyWhenCodeSwallowsTheUnwinding) {
    std::atomic<bool> swallowed{false};
    auto worker = Thread::Start([&] {
        try {
            platform::Sleep(Infinite);
        } catch (...) {
            swallowed = true;
        }
        // The request outlives the swallowed unwinding, so this second sleep must unwind as well
        // instead of lasting for ever.
        platform::Sleep(Infinite);
        return 0u;
    });
    Pause(20);
    worker->Terminate(12);
    ASSERT_TRUE(Ends(*worker));
    EXPECT_TRUE(swallowed);
    EXPECT_EQ(worker->ExitCode(), 12u);
}

TEST(Terminate, BlockingCallsInDestructorsDoNotUnwindAgain) {
    std::atomic<bool> cleanedUp{false};
    struct SlowCleanup {
        std::atomic<bool>& done;
        // Runs while the stack is being unwound. Destructors are noexcept by default, so an
        // exception leaving this one would end the whole process; Sleep has to return normally
        // here.
        ~SlowCleanup() {
            platform::Sleep(5);
            done = true;
        }
    };
    auto worker = Thread::Start([&] {
        SlowCleanup cleanup{cleanedUp};
        platform::Sleep(Infinite);
        return 0u;
    });
    Pause(20);
    worker->Terminate(13);
    ASSERT_TRUE(Ends(*worker));
    EXPECT_TRUE(cleanedUp);
    EXPECT_EQ(worker->ExitCode(), 13u);
}

TEST(Cooperation, SuspendFreezesAndResumeWakesABlockingScope) {
    Counting counting;
    auto worker = Thread::Start([&] {
        int wake[2];
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            return 1u;
        }
        BlockingScope scope([fd = wake[1]] {
            const char byte = 1;
            ssize_t ignored = write(fd, &byte, 1);
            (void)ignored;
        });
        for (;;) {
            CooperationPoint();
            ++counting.rounds;
            pollfd polled{wake[0], POLLIN, 0};
            // Times out after 1 ms so that rounds go on without a wake. Suspension shows up at
            // CooperationPoint, before the count is raised.
            poll(&polled, 1, 1);
            char drained[16];
            while (read(wake[0], drained, sizeof drained) > 0) {
            }
        }
        return 0u;
    });
    WorkerGuard guard(worker);
    ASSERT_TRUE(counting.MovesOn());
    worker->Suspend();
    counting.ExpectFrozen(*worker);
    worker->Resume();
    EXPECT_TRUE(counting.MovesOn());
}

TEST(Cooperation, ThreadsOutsideTheLayerAreNeverHeld) {
    // The calling thread was not started by the layer: it has no flags.
    CooperationPoint();
    platform::Sleep(1);
    std::thread([] {
        CooperationPoint();
        platform::Sleep(1);
    }).join();
    // Getting here is the check: a held thread would have hung the test above.
    SUCCEED();
}

} // namespace
