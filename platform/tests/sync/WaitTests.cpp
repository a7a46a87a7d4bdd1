/*
 * Checks waits on events, mutexes and threads, alone and in sets. A wait-any reports the lowest
 * signalled index and consumes only that object; a wait-all consumes nothing until all its objects
 * are signalled. Events created with true as the first argument stay signalled until Reset, while
 * those created with false are used up by one successful wait. A follow-up wait with timeout 0
 * therefore shows what an earlier wait took, but it consumes as well, so the order of such probes
 * matters. Mutex ownership belongs to a thread, which is why some probes run on a thread of their
 * own.
 */
#include "platform/sync/Clock.h"
#include "platform/sync/Sync.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace synctest;

namespace {

// One row of the table: which events start signalled, and what a wait with timeout 0 must report
// for them.
struct SetCase {
    const char* name;
    bool waitAll;
    std::vector<bool> signalled;
    WaitStatus status;
    // Compared only when status is Signalled; the timeout rows hold 0 as a filler.
    size_t index;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const SetCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitSets : public testing::TestWithParam<SetCase> {};

TEST_P(WaitSets, LowestSignalledIndexWins) {
    const SetCase& c = GetParam();
    std::vector<std::shared_ptr<Event>> events;
    std::vector<Waitable*> objects;
    for (bool signalled : c.signalled) {
        events.push_back(Event::Create(true, signalled));
        // The wait takes raw pointers, so the shared pointers in events must outlive it.
        objects.push_back(events.back().get());
    }
    WaitResult result = WaitForObjects(objects, c.waitAll, 0);
    EXPECT_EQ(result.status, c.status);
    if (c.status == WaitStatus::Signalled) {
        EXPECT_EQ(result.index, c.index);
    }
}

// For {false, true, true} a wait-any must give index 1, not 2, while a wait-all times out because
// index 0 is unset. A satisfied wait-all is expected to report index 0. Each name becomes part of
// a test name, so it must be unique here and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, WaitSets,
    testing::Values(
        SetCase{"AnyNone", false, {false, false, false}, WaitStatus::Timeout, 0},
        SetCase{"AnyFirst", false, {true, false, false}, WaitStatus::Signalled, 0},
        SetCase{"AnyMiddle", false, {false, true, false}, WaitStatus::Signalled, 1},
        SetCase{"AnyLast", false, {false, false, true}, WaitStatus::Signalled, 2},
        SetCase{"AnyTwoLowerWins", false, {false, true, true}, WaitStatus::Signalled, 1},
        SetCase{"AnyAllIndexZeroWins", false, {true, true, true}, WaitStatus::Signalled, 0},
        SetCase{"AllAll", true, {true, true, true}, WaitStatus::Signalled, 0},
        SetCase{"AllButLast", true, {true, true, false}, WaitStatus::Timeout, 0},
        SetCase{"AllButFirst", true, {false, true, true}, WaitStatus::Timeout, 0},
        SetCase{"AllNone", true, {false, false}, WaitStatus::Timeout, 0},
        SetCase{"AllSingle", true, {true}, WaitStatus::Signalled, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The service's wait sets put the stop event first: with the stop event and
// the mutex both signalled the stop wins, and the mutex is not taken.
TEST(Wait, StopEventBeatsAFreeMutex) {
    auto stop = Event::Create(true, true);
    auto mutex = NamedMutex::CreateOrOpen(u"WaitStopFirst", false);
    WaitResult result = WaitForObjects({stop.get(), mutex.get()}, false, Infinite);
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_EQ(result.index, 0u);
    EXPECT_FALSE(mutex->OwnedByCaller());
}

TEST(Wait, AnyTakesOnlyTheWinner) {
    auto first = Event::Create(false, true);
    auto second = Event::Create(false, true);
    WaitResult result = WaitForObjects({first.get(), second.get()}, false, 0);
    EXPECT_EQ(result.index, 0u);
    // Both events are auto-reset: the signal of first was used up by the wait, while second must
    // still have its own.
    EXPECT_EQ(WaitForObject(*first, 0).status, WaitStatus::Timeout);
    EXPECT_EQ(WaitForObject(*second, 0).status, WaitStatus::Signalled);
}

TEST(Wait, AllTakesNothingUntilEverythingIsSignalled) {
    auto event = Event::Create(false, true);
    auto mutex = NamedMutex::CreateOrOpen(u"WaitAllAtomic", false);
    auto holderRelease = Event::Create(true, false);
    auto holder = Thread::Start([&] {
        WaitForObject(*mutex, Infinite);
        WaitForObject(*holderRelease, Infinite);
        mutex->Release();
        return 0u;
    });
    // Declared after the events and the mutex, so it is destroyed before them and ends the holder
    // while the objects it uses by reference still exist.
    WorkerGuard guard(holder);
    // Waits until the holder really owns the mutex; otherwise the wait-all below could find it
    // free and succeed. Each probe runs on a fresh thread and gives the mutex back if it got it,
    // so that the holder can still take it.
    ASSERT_TRUE(Eventually([&] {
        std::atomic<bool> free{false};
        std::thread([&] {
            free = WaitForObject(*mutex, 0).status == WaitStatus::Signalled;
            if (free) {
                mutex->Release();
            }
        }).join();
        return !free;
    }));

    EXPECT_EQ(WaitForObjects({event.get(), mutex.get()}, true, 30).status, WaitStatus::Timeout);
    // The auto-reset event was signalled all along but must not be consumed.
    std::atomic<bool> eventStillSet{false};
    // A successful probe uses up the event, so it is set again for the second wait-all.
    std::thread([&] {
        eventStillSet = WaitForObject(*event, 0).status == WaitStatus::Signalled;
        if (eventStillSet) {
            event->Set();
        }
    }).join();
    EXPECT_TRUE(eventStillSet);

    holderRelease->Set();
    WaitResult result = WaitForObjects({event.get(), mutex.get()}, true, PromptlyMs);
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_TRUE(mutex->OwnedByCaller());
    // The completed wait-all took both objects: the mutex is owned here and the event's signal is
    // gone.
    EXPECT_EQ(WaitForObject(*event, 0).status, WaitStatus::Timeout);
    mutex->Release();
}

TEST(Wait, AllCompletesWhenTheLastObjectIsSignalled) {
    auto first = Event::Create(true, false);
    auto second = Event::Create(true, false);
    auto waiter = Thread::Start([&] {
        return WaitForObjects({first.get(), second.get()}, true, Infinite).status ==
                       WaitStatus::Signalled
                   ? 0u
                   : 1u;
    });
    first->Set();
    EXPECT_FALSE(Ends(*waiter, SettleMs));
    // Both events must be set at the same moment. First alone and then second alone is not enough,
    // since a signal that was reset in between does not count.
    first->Reset();
    second->Set();
    EXPECT_FALSE(Ends(*waiter, SettleMs));
    first->Set();
    ASSERT_TRUE(Ends(*waiter));
    EXPECT_EQ(waiter->ExitCode(), 0u);
}

TEST(Wait, InvalidSetsFail) {
    auto event = Event::Create(true, true);
    // One more than the limit of 64. Repeating a pointer is allowed in a wait-any, so only the
    // count can make this row fail.
    std::vector<Waitable*> tooMany(65, event.get());
    struct Case {
        const char* name;
        std::vector<Waitable*> objects;
        bool waitAll;
        Status error;
    } cases[] = {
        {"empty", {}, false, Status::InvalidHandle},
        {"null", {event.get(), nullptr}, false, Status::InvalidHandle},
        {"null alone", {nullptr}, true, Status::InvalidHandle},
        {"duplicate in wait-all", {event.get(), event.get()}, true, Status::InvalidParameter},
        {"more than 64", tooMany, false, Status::InvalidParameter},
    };
    for (const Case& c : cases) {
        // Clears the code of the previous row, so a call that sets none cannot pass. The event is
        // already signalled and the timeout is Infinite, so Failed can only come from checking the
        // set.
        SetLastError(0);
        EXPECT_EQ(WaitForObjects(c.objects, c.waitAll, Infinite).status, WaitStatus::Failed)
            << c.name;
        EXPECT_EQ(LastError(), Code(c.error)) << c.name;
    }
}

TEST(Wait, DuplicateInWaitAnyIsFine) {
    auto event = Event::Create(true, true);
    EXPECT_EQ(WaitForObjects({event.get(), event.get()}, false, 0).status, WaitStatus::Signalled);
}

TEST(Wait, TimeoutWaitsAtLeastItsTime) {
    auto event = Event::Create(true, false);
    // A timeout of 0 is a mere poll and meets its lower bound trivially; 1 and 30 check that a
    // wait does not end early.
    for (uint32_t timeout : {0u, 1u, 30u}) {
        const uint64_t start = SteadyMilliseconds();
        EXPECT_EQ(WaitForObject(*event, timeout).status, WaitStatus::Timeout);
        EXPECT_GE(SteadyMilliseconds() - start, timeout);
    }
}

TEST(Wait, InfiniteWaitEndsWhenAnotherThreadSignals) {
    auto event = Event::Create(false, false);
    // The pause normally lets the wait begin first. Were Set to come earlier, the event would stay
    // signalled and the wait would still end.
    std::thread setter([&] {
        Pause(20);
        event->Set();
    });
    EXPECT_EQ(WaitForObject(*event, Infinite).status, WaitStatus::Signalled);
    setter.join();
}

TEST(Wait, OwnMutexIsSignalledForItsOwner) {
    auto mutex = NamedMutex::CreateOrOpen(u"WaitOwnMutex", true);
    auto event = Event::Create(true, false);
    // Index 1 wins over the unsignalled event: the owner may always take it again.
    WaitResult result = WaitForObjects({event.get(), mutex.get()}, false, 0);
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_EQ(result.index, 1u);
    // The mutex is held twice, once from its creation with true and once from the wait. Two
    // releases succeed, and the third finds no ownership left.
    EXPECT_EQ(mutex->Release(), Status::Success);
    EXPECT_EQ(mutex->Release(), Status::Success);
    EXPECT_EQ(mutex->Release(), Status::AccessDenied);
}

TEST(Wait, ThreadHandleIsPartOfAWaitSet) {
    auto stop = Event::Create(true, false);
    auto go = Event::Create(true, false);
    auto worker = Thread::Start([&] {
        WaitForObject(*go, Infinite);
        return 4u;
    });
    EXPECT_EQ(WaitForObjects({stop.get(), worker.get()}, false, 20).status, WaitStatus::Timeout);
    go->Set();
    WaitResult result = WaitForObjects({stop.get(), worker.get()}, false, PromptlyMs);
    EXPECT_EQ(result.status, WaitStatus::Signalled);
    EXPECT_EQ(result.index, 1u);
    // A thread stays signalled: it is not consumed by a wait.
    EXPECT_EQ(WaitForObject(*worker, 0).status, WaitStatus::Signalled);
}

// The service's own wait for a stop: the stop event and every worker at once.
TEST(Wait, AllOfStopAndWorkersLikeTheServiceBody) {
    // Manual reset matters here: one Set must free all three workers and still count as signalled
    // for the wait-all itself.
    auto stop = Event::Create(true, false);
    std::vector<std::shared_ptr<Thread>> workers;
    for (int i = 0; i < 3; ++i) {
        workers.push_back(Thread::Start([&stop] {
            WaitForObject(*stop, Infinite);
            return 0u;
        }));
    }
    std::vector<Waitable*> set{stop.get()};
    for (auto& worker : workers) {
        set.push_back(worker.get());
    }
    EXPECT_EQ(WaitForObjects(set, true, 20).status, WaitStatus::Timeout);
    stop->Set();
    // Succeeds only when stop and the three thread handles are signalled together, which means
    // every worker has returned.
    EXPECT_EQ(WaitForObjects(set, true, PromptlyMs).status, WaitStatus::Signalled);
}

TEST(Sleep, SleepsAtLeastItsTime) {
    const uint64_t start = SteadyMilliseconds();
    platform::Sleep(25);
    EXPECT_GE(SteadyMilliseconds() - start, 25u);
    // A zero sleep only has to return.
    platform::Sleep(0);
}

} // namespace
