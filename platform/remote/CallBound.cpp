/*
 * Keeps one bound per thread; nested ScopedCallBound objects must end in reverse order, on the
 * thread that made them.
 */
#include "platform/remote/Remote.h"

namespace platform {

namespace {

thread_local CallBound t_bound;

} // namespace

ScopedCallBound::ScopedCallBound(CallBound bound) : m_previous(std::move(t_bound)) {
    t_bound = std::move(bound);
}

ScopedCallBound::~ScopedCallBound() {
    t_bound = std::move(m_previous);
}

const CallBound& ThreadCallBound() {
    return t_bound;
}

} // namespace platform
