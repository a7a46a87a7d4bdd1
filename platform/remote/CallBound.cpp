/*
 * Keeps one call bound for each thread, which a scope object swaps in and later puts back, builds
 * bounds from timeouts, and words the message for a lost outcome.
 */
#include "platform/remote/Remote.h"

#include "platform/common/Text.h"

namespace platform {

namespace {

thread_local CallBound t_bound;

} // namespace

ScopedCallBound::ScopedCallBound(CallBound bound) : m_previous(std::move(t_bound)) {
    t_bound = std::move(bound);
}

// Must run on the thread that made the scope, innermost scope first, or the wrong bound comes
// back.
ScopedCallBound::~ScopedCallBound() {
    t_bound = std::move(m_previous);
}

const CallBound& ThreadCallBound() {
    return t_bound;
}

// The deadline is fixed here, so time spent before the call counts against it.
CallBound DeadlineBound(uint32_t timeoutMs) {
    CallBound bound;
    bound.timeoutMs = timeoutMs;
    bound.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return bound;
}

std::string OutcomeUnknownText(const std::u16string& computer, bool againIsSafe) {
    const std::string name = ToUtf8(computer);
    return "the outcome on " + name + " is unknown: the connection was lost after the change " +
           "was sent; " +
           (againIsSafe ? "running the same command again is safe"
                        : "look at the schedule of " + name + " before running it again");
}

} // namespace platform
