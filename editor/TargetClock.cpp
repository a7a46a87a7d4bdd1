#include "editor/TargetClock.h"

#include "editor/ComputerClock.h"
#include "editor/InteractiveCalls.h"
#include "platform/remote/Computer.h"
#include "platform/sync/Clock.h"
#include "store/ControlClient.h"

#include <map>
#include <utility>

namespace {

// Only the user-interface thread reads and replaces these.
struct Clocks {
    TargetClock replacement;
    TargetClock shown; // the shown computer's; empty parts: this computer's
    // The answers of this session, by computer name in capitals.
    std::map<std::u16string, TargetClock> told;
};

Clocks& State() {
    static Clocks clocks;
    return clocks;
}

std::u16string Folded(const std::u16string& computer) {
    std::u16string name = computer;
    for (char16_t& unit : name) {
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    return name;
}

} // namespace

TargetClock CurrentTargetClock() {
    const Clocks& clocks = State();
    TargetClock clock = clocks.replacement;
    if (!clock.zone) {
        clock.zone = clocks.shown.zone ? clocks.shown.zone : platform::LocalTimeAt;
        clock.note = clocks.shown.note;
    }
    if (!clock.now) {
        clock.now = clocks.shown.now ? clocks.shown.now : platform::UtcSeconds;
    }
    return clock;
}

void UseClockOf(const std::u16string& computer) {
    Clocks& clocks = State();
    const std::u16string key = Folded(computer);
    if (const auto known = clocks.told.find(key); known != clocks.told.end()) {
        clocks.shown = known->second;
        return;
    }
    ControlRequest request;
    request.kind = ControlKind::Clock;
    ControlReply reply;
    const platform::Status status =
        CallControlPipe(computer, request, reply, InteractiveCalls::TimeoutMs());
    if (platform::Succeeded(status) && reply.result == ControlResult::Success) {
        clocks.shown = ClockFromReply(reply, platform::UtcSeconds(), computer);
        clocks.told[key] = clocks.shown;
    } else if (platform::Succeeded(status) && reply.result == ControlResult::BadVersion) {
        // That service will not learn the request during this session.
        clocks.shown = LocalClockInstead(status, reply, computer);
        clocks.told[key] = clocks.shown;
    } else if (platform::IsLocalComputer(computer)) {
        // The service here, once it runs, keeps this computer's clock too.
        clocks.shown = {};
    } else {
        clocks.shown = LocalClockInstead(status, reply, computer);
    }
}

void SetTargetClock(TargetClock clock) {
    State().replacement = std::move(clock);
}

void ForgetTargetClocks() {
    State().shown = {};
    State().told.clear();
}
