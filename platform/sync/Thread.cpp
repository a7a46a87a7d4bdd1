#include "platform/sync/WaitEngine.h"

#include <new>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// The platform refuses to suspend a thread more often than this.
constexpr uint32_t MaximumSuspendCount = 127;

} // namespace

std::shared_ptr<Thread> Thread::Start(Procedure procedure) {
    if (!procedure) {
        Fail(Status::InvalidParameter);
        return nullptr;
    }
    Thread* raw = new (std::nothrow) Thread();
    if (raw == nullptr) {
        Fail(Status::OutOfMemory);
        return nullptr;
    }
    std::shared_ptr<Thread> thread(raw);
    auto state = std::make_shared<State>();
    state->id = WaitEngine::NewThreadId();
    state->layerThread = true;
    thread->m_state = state;
    thread->m_id = state->id;
    try {
        // The running thread keeps its own reference to the state, so the
        // handle may be dropped at any time.
        std::thread([state, procedure = std::move(procedure)]() mutable {
            WaitEngine::RunThread(state, std::move(procedure));
        }).detach();
    } catch (const std::system_error&) {
        Fail(Status::OutOfMemory);
        return nullptr;
    }
    return thread;
}

uint32_t Thread::ExitCode() const {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    return m_state->exitCode;
}

Status Thread::Suspend() {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    if (m_state->ended) {
        return Status::Success;
    }
    if (m_state->suspendCount >= MaximumSuspendCount) {
        return Fail(Status::Failed);
    }
    ++m_state->suspendCount;
    engine.FlagsChanged(*m_state);
    return Status::Success;
}

Status Thread::Resume() {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    if (m_state->suspendCount > 0) {
        --m_state->suspendCount;
        engine.FlagsChanged(*m_state);
    }
    return Status::Success;
}

Status Thread::Terminate(uint32_t exitCode) {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    if (m_state->ended) {
        return Status::Success;
    }
    // The first request decides the exit code, as the first one to take
    // effect would on the platform.
    if (!m_state->terminateRequested) {
        m_state->terminateRequested = true;
        m_state->terminateCode = exitCode;
    }
    engine.FlagsChanged(*m_state);
    return Status::Success;
}

Thread::~Thread() = default;

bool Thread::IsSignalled(uint64_t) const {
    return m_state->ended;
}

} // namespace platform
