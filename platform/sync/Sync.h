#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t Infinite = 0xFFFFFFFF;

// Something a thread can wait for: an event, a mutex or a thread.
// Waitables are shared: a handle is a shared_ptr, closing is dropping it.
class Waitable {
public:
    virtual ~Waitable() = default;

protected:
    Waitable() = default;
    friend struct WaitEngine;
    // Both are called with the layer's wait lock held.
    virtual bool IsSignalled(uint64_t threadId) const = 0;
    // Takes the object for threadId (auto-reset events reset, mutexes are
    // owned). Returns true when a mutex was abandoned by its last owner.
    virtual bool Acquire(uint64_t threadId) = 0;
};

class Event : public Waitable {
public:
    static std::shared_ptr<Event> Create(bool manualReset, bool initiallySignalled);
    void Set();
    void Reset();

protected:
    bool IsSignalled(uint64_t threadId) const override;
    bool Acquire(uint64_t threadId) override;

private:
    friend struct WaitEngine;
    Event(bool manualReset, bool signalled) : m_manualReset(manualReset), m_signalled(signalled) {}
    bool m_manualReset;
    bool m_signalled; // guarded by the wait lock
};

// A mutex named within the process: every CreateOrOpen of one name yields the
// same object. Owned per thread, recursive; a thread that ends while owning
// it leaves it abandoned, and the next owner's wait reports Abandoned.
class NamedMutex : public Waitable {
public:
    // Creates the mutex if absent; `existed` tells whether it was there.
    static std::shared_ptr<NamedMutex> CreateOrOpen(const std::u16string& name, bool initialOwner,
                                                    bool* existed = nullptr);
    // NotOwner (AccessDenied) when the calling thread does not own it.
    Status Release();
    bool OwnedByCaller() const;

    // For the layer: the thread that ends gives up what it still owns.
    void AbandonIfOwnedBy(uint64_t threadId);
    ~NamedMutex() override;

protected:
    bool IsSignalled(uint64_t threadId) const override;
    bool Acquire(uint64_t threadId) override;

private:
    friend struct WaitEngine;
    NamedMutex() = default;
    std::u16string m_name;    // empty for an unnamed mutex
    uint64_t m_owner = 0;     // 0 when free
    uint32_t m_recursion = 0; // how often the owner holds it
    bool m_abandoned = false; // last owner ended without releasing
};

// A worker thread of the layer. It becomes signalled when its procedure has
// returned or it was ended. Suspend and Terminate are cooperative: they take
// effect only at the layer's blocking calls (waits, sleeps, pipe accept and
// read), and never while the thread owns a NamedMutex. A thread that suspends
// or ends itself does so at its own next blocking call. Dropping the last
// handle does not end the thread.
//
// Terminate unwinds the thread's stack, so destructors run: the layer's
// blocking calls throw a private type that only the thread's start routine
// catches. It never reaches a caller as a result; code running on a layer
// thread must only let it pass (no catch (...) that swallows it, no blocking
// call of the layer inside a noexcept function).
class Thread : public Waitable {
public:
    using Procedure = std::function<uint32_t()>;
    static std::shared_ptr<Thread> Start(Procedure procedure);

    uint64_t Id() const { return m_id; }
    // The thread's exit code; StillActive (259) while it runs.
    uint32_t ExitCode() const;
    Status Suspend();
    Status Resume();
    // Ends the thread at its next (or current) blocking call with exitCode.
    Status Terminate(uint32_t exitCode);
    ~Thread() override;

protected:
    bool IsSignalled(uint64_t threadId) const override;
    bool Acquire(uint64_t threadId) override { return false; }

private:
    friend struct WaitEngine;
    Thread() = default;
    struct State;
    std::shared_ptr<State> m_state;
    uint64_t m_id = 0;
};

constexpr uint32_t StillActive = 259;

// The layer's identifier of the calling thread (non-zero, never reused).
uint64_t CurrentThreadId();

enum class WaitStatus { Signalled, Abandoned, Timeout, Failed };
struct WaitResult {
    WaitStatus status = WaitStatus::Failed;
    size_t index = 0; // the object that satisfied the wait (lowest index wins)
};

// Waits for any one (waitAll false) or all of the objects. With several
// signalled, the lowest index wins. Abandoned when the object acquired (for
// waitAll: any of them, and index names the lowest such) was an abandoned
// mutex. waitAll takes nothing until every object is signalled at once.
// Failed for an empty or null set (InvalidHandle), for more than 64 objects
// and for an object named twice in a waitAll (InvalidParameter).
WaitResult WaitForObjects(const std::vector<Waitable*>& objects, bool waitAll, uint32_t timeoutMs);
WaitResult WaitForObject(Waitable& object, uint32_t timeoutMs);

// A blocking sleep; a suspend or terminate of the calling thread takes effect here.
void Sleep(uint32_t milliseconds);

// The point where a worker blocked outside the wait engine (pipe accept and
// read) honours suspend and terminate. Blocking code of the layer calls it
// after every return from a kernel wait. It does not return when the calling
// thread was ended.
void CooperationPoint();

// Wakes a thread blocked in the layer's own waits when its suspend or
// terminate flags change; blocking code outside the engine registers how to
// wake it (for instance a self-pipe) for the duration of its block. `wake` is
// called with the layer's wait lock held, on the thread that suspends,
// resumes or ends the blocked one: it may only nudge (write a byte to a
// pipe), never call back into the layer. Scopes nest.
class BlockingScope {
public:
    explicit BlockingScope(std::function<void()> wake);
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
};

} // namespace platform
