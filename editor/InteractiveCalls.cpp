/*
 * Puts a time limit on remote calls for as long as an InteractiveCalls object lives, and shows the
 * wait cursor when one is slow. The limit is read from the settings once, at construction.
 */
#include "editor/InteractiveCalls.h"

#include "platform/remote/Remote.h"
#include "platform/root/Root.h"

#include <QApplication>
#include <QTimer>

#include <charconv>
#include <string>

namespace {

// True while the override cursor is set. Qt stacks such cursors, so a second one before the
// restore would need a restore of its own.
bool g_cursorShown = false;

// The window is blocked in a call: the cursor tells the user so, and goes
// once the window handles events again.
void ShowWaitCursor() {
    if (g_cursorShown || QCoreApplication::instance() == nullptr) {
        return;
    }
    g_cursorShown = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A timer of zero fires when the event loop runs again, thus after the blocking call has
    // returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        QApplication::restoreOverrideCursor();
        g_cursorShown = false;
    });
}

} // namespace

uint32_t InteractiveCalls::TimeoutMs() {
    const std::string text = platform::Root::Setting("editor_call_timeout_ms", "");
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a positive number that fits 32 bits: "2500" is taken, while "", "0",
    // "10s", "-5" and "5000000000" give the default.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) {
        return DefaultTimeoutMs;
    }
    return value;
}

InteractiveCalls::InteractiveCalls() {
    platform::CallBound bound;
    bound.timeoutMs = TimeoutMs();
    bound.slowAfterMs = SlowAfterMs;
    bound.onSlow = &ShowWaitCursor;
    m_bound = std::make_unique<platform::ScopedCallBound>(std::move(bound));
}

InteractiveCalls::~InteractiveCalls() = default;
