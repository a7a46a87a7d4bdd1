/*
 * Implements a recursive mutex as plain owner and count fields guarded by the wait engine's single
 * lock. IsSignalled and Acquire run with that lock already held, while the other members take it
 * themselves, so neither group may call the other.
 */
#include "platform/sync/WaitEngine.h"

namespace platform {

std::shared_ptr<NamedMutex> NamedMutex::CreateOrOpen(const std::u16string& name, bool initialOwner,
                                                     bool* existed) {
    bool found = false;
    std::shared_ptr<NamedMutex> mutex = WaitEngine::CreateMutex(name, initialOwner, &found);
    if (existed != nullptr) {
        *existed = found;
    }
    // As on the platform, opening an existing mutex succeeds and says so.
    SetLastError(Code(found ? Status::AlreadyExists : Status::Success));
    return mutex;
}

Status NamedMutex::Release() {
    WaitEngine& engine = WaitEngine::Get();
    const uint64_t self = WaitEngine::Current().id;
    std::lock_guard held(engine.lock);
    if (m_owner != self || m_recursion == 0) {
        return Fail(Status::AccessDenied);
    }
    // Only the outermost release frees the mutex: with a count of 2, the first call leaves 1 and
    // wakes nobody.
    if (--m_recursion == 0) {
        m_owner = 0;
        engine.changed.notify_all();
    }
    return Status::Success;
}

bool NamedMutex::OwnedByCaller() const {
    WaitEngine& engine = WaitEngine::Get();
    const uint64_t self = WaitEngine::Current().id;
    std::lock_guard held(engine.lock);
    return m_owner == self;
}

void NamedMutex::AbandonIfOwnedBy(uint64_t threadId) {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    // Zero marks a free mutex, so a thread id of 0 must not match it.
    if (threadId != 0 && m_owner == threadId) {
        WaitEngine::AbandonMutex(*this);
        engine.changed.notify_all();
    }
}

NamedMutex::~NamedMutex() {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    engine.Forget(*this);
}

bool NamedMutex::IsSignalled(uint64_t threadId) const {
    // Counting the owner as signalled lets it wait again without blocking on itself.
    return m_owner == 0 || m_owner == threadId;
}

bool NamedMutex::Acquire(uint64_t threadId) {
    if (m_owner == threadId) {
        ++m_recursion;
        return false;
    }
    m_owner = threadId;
    m_recursion = 1;
    const bool wasAbandoned = m_abandoned;
    // Cleared here, so only the first new owner is told of the abandonment.
    m_abandoned = false;
    return wasAbandoned;
}

} // namespace platform
