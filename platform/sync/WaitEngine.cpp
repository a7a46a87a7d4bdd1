#include "platform/sync/WaitEngine.h"

#include "platform/sync/ThreadTermination.h"

#include <atomic>
#include <exception>

namespace platform {

namespace {

// The calling thread's record. Its destructor runs when any thread ends,
// including threads the layer did not start, so a std::thread or the main
// thread that ends while owning a mutex leaves it abandoned as well.
struct CurrentThread {
    std::shared_ptr<WaitEngine::ThreadState> state;

    ~CurrentThread() {
        if (!state) {
            return;
        }
        WaitEngine& engine = WaitEngine::Get();
        std::lock_guard held(engine.lock);
        engine.AbandonAllOwnedBy(state->id);
    }
};

thread_local CurrentThread t_current;

std::atomic<uint64_t> g_lastThreadId{0};

} // namespace

WaitEngine& WaitEngine::Get() {
    // Never destroyed: detached threads and thread-local destructors may
    // still use the engine while the process runs its static destructors.
    static WaitEngine* engine = new WaitEngine;
    return *engine;
}

uint64_t WaitEngine::NewThreadId() {
    return ++g_lastThreadId;
}

Thread::State& WaitEngine::Current() {
    if (!t_current.state) {
        auto state = std::make_shared<Thread::State>();
        state->id = NewThreadId();
        t_current.state = std::move(state);
    }
    return *t_current.state;
}

void WaitEngine::RunThread(const std::shared_ptr<Thread::State>& state,
                           Thread::Procedure procedure) {
    t_current.state = state;
    WaitEngine& engine = Get();
    uint32_t exitCode = 0;
    try {
        {
            // A suspend or terminate that came before the thread ran its
            // first instruction takes effect here.
            std::unique_lock held(engine.lock);
            engine.Cooperate(held, *state);
        }
        exitCode = procedure();
    } catch (const ThreadTermination& termination) {
        exitCode = termination.exitCode;
    }

    {
        // From here on no blocking call may unwind: the procedure's captures
        // are destroyed below, outside any handler.
        std::lock_guard held(engine.lock);
        state->finishing = true;
    }
    // The procedure's captures are released before the thread counts as
    // ended, as a thread's stack is gone once its handle is signalled.
    procedure = nullptr;

    std::lock_guard held(engine.lock);
    engine.AbandonAllOwnedBy(state->id);
    state->exitCode = exitCode;
    state->ended = true;
    state->wakers.clear();
    engine.changed.notify_all();
}

void WaitEngine::Cooperate(std::unique_lock<std::mutex>& held, Thread::State& self) {
    if (!self.layerThread) {
        return;
    }
    for (;;) {
        // While a stack unwinds, a blocking call in a destructor must not
        // throw again (that would end the process) nor freeze the thread.
        if (self.finishing || std::uncaught_exceptions() > 0 || OwnsAnyMutex(self.id)) {
            return;
        }
        if (self.terminateRequested) {
            throw ThreadTermination{self.terminateCode}; // `held` unlocks while unwinding
        }
        if (self.suspendCount == 0) {
            return;
        }
        changed.wait(held);
    }
}

bool WaitEngine::OwnsAnyMutex(uint64_t threadId) const {
    for (const NamedMutex* mutex : mutexes) {
        if (mutex->m_owner == threadId) {
            return true;
        }
    }
    return false;
}

void WaitEngine::AbandonAllOwnedBy(uint64_t threadId) {
    bool any = false;
    for (NamedMutex* mutex : mutexes) {
        if (mutex->m_owner == threadId) {
            AbandonMutex(*mutex);
            any = true;
        }
    }
    if (any) {
        changed.notify_all();
    }
}

void WaitEngine::AbandonMutex(NamedMutex& mutex) {
    mutex.m_owner = 0;
    mutex.m_recursion = 0;
    mutex.m_abandoned = true;
}

void WaitEngine::FlagsChanged(Thread::State& target) {
    changed.notify_all();
    for (const auto& wake : target.wakers) {
        wake();
    }
}

std::shared_ptr<NamedMutex> WaitEngine::CreateMutex(const std::u16string& name, bool initialOwner,
                                                    bool* existed) {
    WaitEngine& engine = Get();
    const uint64_t self = Current().id;
    std::lock_guard held(engine.lock);
    if (!name.empty()) {
        auto found = engine.names.find(name);
        if (found != engine.names.end()) {
            if (std::shared_ptr<NamedMutex> mutex = found->second.lock()) {
                // An existing mutex is opened; ownership is not granted.
                *existed = true;
                return mutex;
            }
        }
    }
    std::shared_ptr<NamedMutex> mutex(new NamedMutex());
    mutex->m_name = name;
    if (initialOwner) {
        mutex->m_owner = self;
        mutex->m_recursion = 1;
    }
    engine.mutexes.insert(mutex.get());
    if (!name.empty()) {
        // Replaces an entry whose mutex is already dying.
        engine.names[name] = mutex;
    }
    *existed = false;
    return mutex;
}

void WaitEngine::Forget(NamedMutex& mutex) {
    mutexes.erase(&mutex);
    if (mutex.m_name.empty()) {
        return;
    }
    auto found = names.find(mutex.m_name);
    // The entry may already name a newer mutex of the same name, created
    // after this one lost its last handle; that one stays.
    if (found != names.end() && found->second.expired()) {
        names.erase(found);
    }
}

} // namespace platform
