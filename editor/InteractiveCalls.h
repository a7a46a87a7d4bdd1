#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class ScopedCallBound;
}

// The bound on the calls the editor's window makes to other computers, so
// that a hung far manager or bridge costs a person seconds, not minutes: a
// call gives up after TimeoutMs() with its failure, and the wait cursor shows
// once a call has taken SlowAfterMs (until the window takes events again).
// Installed on the user-interface thread for the object's lifetime; other
// threads keep the transport's own, longer bound.
class InteractiveCalls {
public:
    static constexpr uint32_t DefaultTimeoutMs = 10000;
    static constexpr uint32_t SlowAfterMs = 500;

    InteractiveCalls();
    ~InteractiveCalls();
    InteractiveCalls(const InteractiveCalls&) = delete;
    InteractiveCalls& operator=(const InteractiveCalls&) = delete;

    // The setting editor_call_timeout_ms of the platform's settings, else
    // DefaultTimeoutMs.
    static uint32_t TimeoutMs();

private:
    std::unique_ptr<platform::ScopedCallBound> m_bound;
};
