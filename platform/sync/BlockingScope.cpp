#include "platform/sync/WaitEngine.h"

namespace platform {

BlockingScope::BlockingScope(std::function<void()> wake) {
    WaitEngine& engine = WaitEngine::Get();
    WaitEngine::ThreadState& self = WaitEngine::Current();
    std::lock_guard held(engine.lock);
    self.wakers.push_back(std::move(wake));
}

BlockingScope::~BlockingScope() {
    // Scopes are strictly nested on one thread, so this one is the last.
    WaitEngine& engine = WaitEngine::Get();
    WaitEngine::ThreadState& self = WaitEngine::Current();
    std::lock_guard held(engine.lock);
    if (!self.wakers.empty()) {
        self.wakers.pop_back();
    }
}

} // namespace platform
