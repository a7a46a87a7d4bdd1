/*
 * Checks named mutexes: lookup by name, ownership by thread, recursion, hand-over, and abandonment
 * when an owner ends without releasing. Ownership belongs to a thread, so most checks need a
 * second one, either a plain std::thread or one from Thread::Start. A wait that takes an abandoned
 * mutex still gives ownership, but reports it with a status of its own, once. Mutexes are found by
 * name, so each test uses names of its own to keep clear of the others.
 */
#include "platform/sync/Sync.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace platform;
using namespace synctest;

namespace {

// Whether another thread than the caller could take the mutex right now.
bool FreeForOthers(NamedMutex& mutex) {
    // Has to ask from another thread, because a recursive mutex would let its owner in again. An
    // abandoned mutex counts as free, but the probe then uses up the Abandoned report, so a test
    // that expects this status must wait for it before probing.
    bool free = false;
    std::thread other([&] {
        WaitResult result = WaitForObject(mutex, 0);
        free = result.status == WaitStatus::Signalled || result.status == WaitStatus::Abandoned;
        if (free) {
            mutex.Release();
        }
    });
    other.join();
    return free;
}

struct NameCase {
    const char* name;
    std::u16string first;
    std::u16string second;
    bool same;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class MutexNames : public testing::TestWithParam<NameCase> {};

TEST_P(MutexNames, FoundByExactName) {
    const NameCase& c = GetParam();
    // Starts as true so that the check below fails if CreateOrOpen leaves it unwritten.
    bool existed = true;
    auto first = NamedMutex::CreateOrOpen(c.first, false, &existed);
    ASSERT_TRUE(first);
    EXPECT_FALSE(existed);
    EXPECT_EQ(LastError(), Code(Status::Success));
    auto second = NamedMutex::CreateOrOpen(c.second, false, &existed);
    ASSERT_TRUE(second);
    EXPECT_EQ(existed, c.same);
    // Opening an existing name yields the very same object, so the pointers themselves are equal.
    // The last error tells the caller the same thing as existed.
    EXPECT_EQ(first == second, c.same);
    EXPECT_EQ(LastError(), Code(c.same ? Status::AlreadyExists : Status::Success));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MutexNames,
    testing::Values(NameCase{"SameName", u"NamesSame", u"NamesSame", true},
                    NameCase{"LetterCaseCounts", u"NamesCase", u"namescase", false},
                    NameCase{"TrailingSpaceCounts", u"NamesSpace", u"NamesSpace ", false},
                    NameCase{"PrefixIsAnotherName", u"NamesPrefix", u"NamesPrefix2", false},
                    NameCase{"UnnamedAreDistinct", u"", u"", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NamedMutex, SameObjectFromAnotherThread) {
    auto mine = NamedMutex::CreateOrOpen(u"MutexAcrossThreads", false);
    std::shared_ptr<NamedMutex> theirs;
    // The first handle is still held here, so equal pointers mean a shared object and not an
    // address used again.
    std::thread([&] { theirs = NamedMutex::CreateOrOpen(u"MutexAcrossThreads", false); }).join();
    EXPECT_EQ(mine, theirs);
}

TEST(NamedMutex, NameIsFreedWithItsLastHandle) {
    auto first = NamedMutex::CreateOrOpen(u"MutexReborn", true);
    // Drops the last handle while this thread still owns the mutex, so both the name and the
    // ownership have to go with it.
    first.reset();
    bool existed = true;
    auto second = NamedMutex::CreateOrOpen(u"MutexReborn", false, &existed);
    EXPECT_FALSE(existed);
    // The new object does not inherit the dead one's owner.
    EXPECT_FALSE(second->OwnedByCaller());
    EXPECT_TRUE(FreeForOthers(*second));
}

TEST(NamedMutex, InitialOwnerOnlyWhenCreated) {
    auto created = NamedMutex::CreateOrOpen(u"MutexInitialOwner", true);
    EXPECT_TRUE(created->OwnedByCaller());
    EXPECT_FALSE(FreeForOthers(*created));

    bool openedOwned = true;
    std::thread([&] {
        // Asks for initial ownership of a mutex that exists already. The request is ignored, and
        // the open succeeds without waiting for the owner.
        auto opened = NamedMutex::CreateOrOpen(u"MutexInitialOwner", true);
        openedOwned = opened->OwnedByCaller();
    }).join();
    EXPECT_FALSE(openedOwned);
    EXPECT_EQ(created->Release(), Status::Success);
    EXPECT_TRUE(FreeForOthers(*created));
}

TEST(NamedMutex, RecursionNeedsAsManyReleases) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexRecursion", false);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(WaitForObject(*mutex, 0).status, WaitStatus::Signalled);
    }
    for (int i = 0; i < 3; ++i) {
        // After i releases 3 - i holds remain, so even at i = 2 one hold still shuts the others
        // out.
        EXPECT_FALSE(FreeForOthers(*mutex)) << "after " << i << " releases";
        EXPECT_EQ(mutex->Release(), Status::Success);
    }
    EXPECT_FALSE(mutex->OwnedByCaller());
    EXPECT_TRUE(FreeForOthers(*mutex));
    // Cleared so that the check of the last error cannot pass on a value left from before.
    SetLastError(0);
    EXPECT_EQ(mutex->Release(), Status::AccessDenied);
    EXPECT_EQ(LastError(), Code(Status::AccessDenied));
}

TEST(NamedMutex, ReleaseByNonOwnerFails) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexNonOwner", true);
    // Both results start at the opposite of what is expected, so a thread that failed to write
    // them would be noticed.
    Status released = Status::Success;
    bool ownedThere = true;
    std::thread([&] {
        released = mutex->Release();
        ownedThere = mutex->OwnedByCaller();
    }).join();
    EXPECT_EQ(released, Status::AccessDenied);
    EXPECT_FALSE(ownedThere);
    // The owner's hold is untouched.
    EXPECT_TRUE(mutex->OwnedByCaller());
    EXPECT_EQ(mutex->Release(), Status::Success);
}

TEST(NamedMutex, ReleaseOfAFreeMutexFails) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexFree", false);
    EXPECT_EQ(mutex->Release(), Status::AccessDenied);
}

TEST(NamedMutex, WaiterTakesItWhenTheOwnerReleases) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexHandOver", true);
    std::atomic<bool> got{false};
    auto waiter = Thread::Start([&] {
        WaitResult result = WaitForObject(*mutex, Infinite);
        got = result.status == WaitStatus::Signalled;
        mutex->Release();
        return 0u;
    });
    // Gives the waiter time to block, so that a wait which wrongly got through would have set got
    // by now.
    Pause();
    EXPECT_FALSE(got);
    ASSERT_EQ(mutex->Release(), Status::Success);
    ASSERT_TRUE(Ends(*waiter));
    EXPECT_TRUE(got);
}

// How an owner can end without releasing.
enum class OwnerKind { LayerThreadReturns, LayerThreadRecursiveReturns, StdThreadEnds };

struct AbandonCase {
    const char* name;
    OwnerKind owner;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const AbandonCase& c, std::ostream* os) {
    *os << c.name;
}

class Abandonment : public testing::TestWithParam<AbandonCase> {};

TEST_P(Abandonment, NextWaitReportsAbandonedOnceAndOwns) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexAbandoned", false);
    // Takes the mutex the given number of times and leaves without releasing it.
    auto takeAndLeave = [&](int times) {
        for (int i = 0; i < times; ++i) {
            WaitForObject(*mutex, Infinite);
        }
        return 0u;
    };
    // Each branch waits for its thread to end, so the mutex is already abandoned when the wait
    // below runs with a zero timeout.
    switch (GetParam().owner) {
    case OwnerKind::LayerThreadReturns:
        ASSERT_TRUE(Ends(*Thread::Start([&] { return takeAndLeave(1); })));
        break;
    case OwnerKind::LayerThreadRecursiveReturns:
        ASSERT_TRUE(Ends(*Thread::Start([&] { return takeAndLeave(3); })));
        break;
    // This thread was not started by the layer, yet its end must be noticed in the same way.
    case OwnerKind::StdThreadEnds:
        std::thread([&] { takeAndLeave(1); }).join();
        break;
    }

    WaitResult result = WaitForObject(*mutex, 0);
    EXPECT_EQ(result.status, WaitStatus::Abandoned);
    EXPECT_TRUE(mutex->OwnedByCaller());
    EXPECT_FALSE(FreeForOthers(*mutex));
    // One release frees it: the dead owner's recursion is gone with it.
    EXPECT_EQ(mutex->Release(), Status::Success);
    EXPECT_FALSE(mutex->OwnedByCaller());

    // The abandoned mark went with the first wait, so this one is an ordinary success.
    EXPECT_EQ(WaitForObject(*mutex, 0).status, WaitStatus::Signalled);
    EXPECT_EQ(mutex->Release(), Status::Success);
}

INSTANTIATE_TEST_SUITE_P(Owners, Abandonment,
                         testing::Values(AbandonCase{"LayerThreadReturns",
                                                     OwnerKind::LayerThreadReturns},
                                         AbandonCase{"LayerThreadRecursiveReturns",
                                                     OwnerKind::LayerThreadRecursiveReturns},
                                         AbandonCase{"StdThreadEnds", OwnerKind::StdThreadEnds}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NamedMutex, BlockedWaiterGetsAbandonedWhenTheOwnerEnds) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexAbandonedWhileWaiting", false);
    auto release = Event::Create(true, false);
    auto owner = Thread::Start([&] {
        WaitForObject(*mutex, Infinite);
        WaitForObject(*release, Infinite);
        return 0u;
    });
    // The probe fails once the owner holds the mutex. Starting the waiter earlier could let it get
    // in first, and there would be nothing to abandon.
    ASSERT_TRUE(Eventually([&] { return !FreeForOthers(*mutex); }));

    // Holds -1 until the wait has returned, which shows below that the waiter is still blocked.
    std::atomic<int> status{-1};
    auto waiter = Thread::Start([&] {
        status = static_cast<int>(WaitForObject(*mutex, Infinite).status);
        mutex->Release();
        return 0u;
    });
    Pause();
    EXPECT_EQ(status, -1);
    // Lets the owner return while it still holds the mutex; the blocked waiter must be woken by
    // that, with no Release made.
    release->Set();
    ASSERT_TRUE(Ends(*owner));
    ASSERT_TRUE(Ends(*waiter));
    EXPECT_EQ(status, static_cast<int>(WaitStatus::Abandoned));
}

TEST(NamedMutex, WaitAllReportsTheAbandonedMutexIndex) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexAbandonedInWaitAll", false);
    // Signalled and placed first, so the expected index of 1 points to the abandoned mutex and not
    // just to the first object that was ready.
    auto event = Event::Create(true, true);
    std::thread([&] { WaitForObject(*mutex, Infinite); }).join();

    WaitResult result = WaitForObjects({event.get(), mutex.get()}, true, 0);
    EXPECT_EQ(result.status, WaitStatus::Abandoned);
    EXPECT_EQ(result.index, 1u);
    EXPECT_TRUE(mutex->OwnedByCaller());
    mutex->Release();
}

TEST(NamedMutex, AbandonIfOwnedByTouchesOnlyThatOwner) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexAbandonById", true);
    // An id other than the owner's, so the call must change nothing.
    mutex->AbandonIfOwnedBy(CurrentThreadId() + 1000);
    EXPECT_TRUE(mutex->OwnedByCaller());
    // With the owner's id the mutex is given up as if the thread had ended, although it is still
    // running. The same thread can then take it again and is told that it was abandoned.
    mutex->AbandonIfOwnedBy(CurrentThreadId());
    EXPECT_FALSE(mutex->OwnedByCaller());
    EXPECT_EQ(WaitForObject(*mutex, 0).status, WaitStatus::Abandoned);
    mutex->Release();
}

TEST(NamedMutex, ReleasedMutexIsNotAbandonedWhenTheThreadEnds) {
    auto mutex = NamedMutex::CreateOrOpen(u"MutexReleasedBeforeEnd", false);
    // The counterpart to the abandonment cases: the thread ends in the same way but has released
    // first, so the next wait must report plain success.
    ASSERT_TRUE(Ends(*Thread::Start([&] {
        WaitForObject(*mutex, Infinite);
        mutex->Release();
        return 0u;
    })));
    EXPECT_EQ(WaitForObject(*mutex, 0).status, WaitStatus::Signalled);
    mutex->Release();
}

} // namespace
