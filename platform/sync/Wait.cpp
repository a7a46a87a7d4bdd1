#include "platform/sync/WaitEngine.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The platform's limit on the objects of one wait.
constexpr size_t MaximumWaitObjects = 64;

bool HasDuplicates(const std::vector<Waitable*>& objects) {
    for (size_t i = 0; i < objects.size(); ++i) {
        for (size_t j = i + 1; j < objects.size(); ++j) {
            if (objects[i] == objects[j]) {
                return true;
            }
        }
    }
    return false;
}

// Called with the engine's lock held. Takes what satisfies the wait and
// fills `result`; takes nothing and returns false otherwise. For waitAll
// every object is tested before any is taken, so an auto-reset event is
// never consumed by a wait that then goes on waiting.
bool TryAcquire(const std::vector<Waitable*>& objects, bool waitAll, uint64_t self,
                WaitResult& result) {
    if (!waitAll) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (WaitEngine::IsSignalled(*objects[i], self)) {
                const bool abandoned = WaitEngine::Acquire(*objects[i], self);
                result = {abandoned ? WaitStatus::Abandoned : WaitStatus::Signalled, i};
                return true;
            }
        }
        return false;
    }
    for (Waitable* object : objects) {
        if (!WaitEngine::IsSignalled(*object, self)) {
            return false;
        }
    }
    // The lowest index of an abandoned mutex is reported, else index 0.
    result = {WaitStatus::Signalled, 0};
    for (size_t i = 0; i < objects.size(); ++i) {
        if (WaitEngine::Acquire(*objects[i], self) && result.status != WaitStatus::Abandoned) {
            result = {WaitStatus::Abandoned, i};
        }
    }
    return true;
}

} // namespace

uint64_t CurrentThreadId() {
    return WaitEngine::Current().id;
}

WaitResult WaitForObjects(const std::vector<Waitable*>& objects, bool waitAll, uint32_t timeoutMs) {
    WaitResult result;
    if (objects.empty() || std::find(objects.begin(), objects.end(), nullptr) != objects.end()) {
        SetLastError(Code(Status::InvalidHandle));
        return result;
    }
    if (objects.size() > MaximumWaitObjects || (waitAll && HasDuplicates(objects))) {
        SetLastError(Code(Status::InvalidParameter));
        return result;
    }
    WaitEngine& engine = WaitEngine::Get();
    WaitEngine::ThreadState& self = WaitEngine::Current();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock held(engine.lock);
    for (;;) {
        // Cooperation comes first on every round, so a frozen thread never
        // takes an object, however long it was signalled.
        engine.Cooperate(held, self);
        if (TryAcquire(objects, waitAll, self.id, result)) {
            return result;
        }
        if (timeoutMs == Infinite) {
            engine.changed.wait(held);
        } else if (SteadyClock::now() >= deadline) {
            result = {WaitStatus::Timeout, 0};
            return result;
        } else {
            engine.changed.wait_until(held, deadline);
        }
    }
}

WaitResult WaitForObject(Waitable& object, uint32_t timeoutMs) {
    return WaitForObjects({&object}, false, timeoutMs);
}

void Sleep(uint32_t milliseconds) {
    WaitEngine& engine = WaitEngine::Get();
    WaitEngine::ThreadState& self = WaitEngine::Current();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    {
        std::unique_lock held(engine.lock);
        for (;;) {
            // A sleep that ends while the thread is suspended returns only
            // after the resume, because cooperation is checked first.
            engine.Cooperate(held, self);
            if (milliseconds == Infinite) {
                engine.changed.wait(held);
            } else if (SteadyClock::now() >= deadline) {
                break;
            } else {
                engine.changed.wait_until(held, deadline);
            }
        }
    }
    if (milliseconds == 0) {
        std::this_thread::yield();
    }
}

void CooperationPoint() {
    WaitEngine& engine = WaitEngine::Get();
    WaitEngine::ThreadState& self = WaitEngine::Current();
    std::unique_lock held(engine.lock);
    engine.Cooperate(held, self);
}

} // namespace platform
