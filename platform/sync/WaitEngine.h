#pragma once

// The wait engine behind events, mutexes, threads, waits and sleeps. It is
// private to platform/sync: one process-wide lock guards every object's state
// and every thread's cooperation flags, and one condition variable is notified
// on every change. That is coarse, but a handful of threads wait here, and a
// single lock makes "acquire all at once" and "freeze before acquiring"
// trivially atomic.

#include "platform/sync/Sync.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

// What the layer knows of one thread, a thread of its own or any other thread
// that has used a wait, a mutex or CurrentThreadId. All fields but `id` and
// `layerThread` are guarded by the engine's lock.
struct Thread::State {
    uint64_t id = 0;
    bool layerThread = false;  // started by Thread::Start; only these cooperate
    uint32_t suspendCount = 0; // frozen at blocking calls while non-zero
    bool terminateRequested = false;
    uint32_t terminateCode = 0; // exit code of the first Terminate
    bool finishing = false;     // past the procedure: blocking calls no longer unwind
    bool ended = false;         // the procedure returned or was ended
    uint32_t exitCode = StillActive;
    std::vector<std::function<void()>> wakers; // BlockingScopes, innermost last
};

struct WaitEngine {
    // Thread::State is private to Thread; the layer's free functions name it so.
    using ThreadState = Thread::State;

    static WaitEngine& Get();

    // The calling thread's record, created on first use for threads that the
    // layer did not start.
    static Thread::State& Current();
    static uint64_t NewThreadId();

    // The start routine of every layer thread: runs the procedure, turns a
    // termination into an exit code, gives up owned mutexes, signals the
    // thread object.
    static void RunThread(const std::shared_ptr<Thread::State>& state, Thread::Procedure procedure);

    // Called with the lock held. Blocks while the calling thread is
    // suspended and throws ThreadTermination when it was ended, unless it
    // owns a mutex (then both wait until it owns none and blocks again).
    void Cooperate(std::unique_lock<std::mutex>& held, Thread::State& self);

    // Called with the lock held.
    bool OwnsAnyMutex(uint64_t threadId) const;
    void AbandonAllOwnedBy(uint64_t threadId);
    // Wakes everything that might react to a change of a thread's flags.
    void FlagsChanged(Thread::State& target);

    // Access to the objects' protected interface for the wait loop.
    static bool IsSignalled(const Waitable& object, uint64_t threadId) {
        return object.IsSignalled(threadId);
    }
    static bool Acquire(Waitable& object, uint64_t threadId) { return object.Acquire(threadId); }

    // Registry of mutexes, for names and for abandonment.
    static std::shared_ptr<NamedMutex> CreateMutex(const std::u16string& name, bool initialOwner,
                                                   bool* existed);
    void Forget(NamedMutex& mutex);
    static void AbandonMutex(NamedMutex& mutex);

    std::mutex lock;
    std::condition_variable changed; // notified on every state change
    std::unordered_map<std::u16string, std::weak_ptr<NamedMutex>> names;
    std::unordered_set<NamedMutex*> mutexes; // every live mutex, named or not
};

} // namespace platform
