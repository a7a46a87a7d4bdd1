#include "platform/sync/WaitEngine.h"

#include <new>

namespace platform {

std::shared_ptr<Event> Event::Create(bool manualReset, bool initiallySignalled) {
    Event* event = new (std::nothrow) Event(manualReset, initiallySignalled);
    if (event == nullptr) {
        Fail(Status::OutOfMemory);
        return nullptr;
    }
    return std::shared_ptr<Event>(event);
}

void Event::Set() {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    m_signalled = true;
    engine.changed.notify_all();
}

void Event::Reset() {
    WaitEngine& engine = WaitEngine::Get();
    std::lock_guard held(engine.lock);
    m_signalled = false;
}

bool Event::IsSignalled(uint64_t) const {
    return m_signalled;
}

bool Event::Acquire(uint64_t) {
    // Of the waiters woken together, only the first to take the lock sees an
    // auto-reset event signalled; the others go back to waiting.
    if (!m_manualReset) {
        m_signalled = false;
    }
    return false;
}

} // namespace platform
