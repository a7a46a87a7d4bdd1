/*
 * Keeps one pointer per thread to the outermost open scope; inner scopes neither replace it nor
 * clear it when they end.
 */
#include "platform/process/LaunchScope.h"

namespace platform {

namespace {

thread_local LaunchScope* t_current = nullptr;

} // namespace

LaunchScope::LaunchScope() {
    if (t_current == nullptr) {
        t_current = this;
        m_outermost = true;
    }
}

LaunchScope::~LaunchScope() {
    if (m_outermost) {
        t_current = nullptr;
    }
}

LaunchScope* LaunchScope::Current() {
    return t_current;
}

} // namespace platform
