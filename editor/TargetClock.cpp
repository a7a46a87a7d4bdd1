#include "editor/TargetClock.h"

#include "platform/sync/Clock.h"

#include <utility>

namespace {

// Only the user-interface thread reads and replaces it.
TargetClock& Replacement() {
    static TargetClock replacement;
    return replacement;
}

} // namespace

TargetClock CurrentTargetClock() {
    TargetClock clock = Replacement();
    if (!clock.zone)
        clock.zone = platform::LocalTimeAt;
    if (!clock.now)
        clock.now = platform::UtcSeconds;
    return clock;
}

void SetTargetClock(TargetClock clock) {
    Replacement() = std::move(clock);
}
