/*
 * Decides which clock and time zone the editor works by. UseClockOf picks the computer shown and
 * settles for a provisional clock while its service has told none; AskClockOf fetches the answer
 * without touching the shared state, and TakeClockAnswer, on the user-interface thread, remembers
 * it by folded name. CurrentTargetClock then layers the parts: the replacement first, the shown
 * computer next, the platform's own last.
 */
#include "editor/TargetClock.h"

#include "editor/ComputerClock.h"
#include "platform/remote/Computer.h"
#include "platform/sync/Clock.h"
#include "store/ControlClient.h"

#include <map>
#include <utility>

namespace {

// Only the user-interface thread reads and replaces these.
struct Clocks {
    TargetClock replacement;
    std::u16string computer; // the one shown, in capitals
    TargetClock shown;       // its clock; empty parts: this computer's
    // The answers of this session, by computer name in capitals.
    std::map<std::u16string, TargetClock> told;
};

Clocks& State() {
    static Clocks clocks;
    return clocks;
}

// Folds ASCII letters only, so "pc-ä1" becomes "PC-ä1". Keys of told and the computer field both
// have to pass through here, or they would not match.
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
    // The note goes with the zone: a replacement that brings its own zone keeps its own note, even
    // an empty one.
    if (!clock.zone) {
        clock.zone = clocks.shown.zone ? clocks.shown.zone : platform::LocalTimeAt;
        clock.note = clocks.shown.note;
    }
    if (!clock.now) {
        clock.now = clocks.shown.now ? clocks.shown.now : platform::UtcSeconds;
    }
    return clock;
}

bool UseClockOf(const std::u16string& computer) {
    Clocks& clocks = State();
    clocks.computer = Folded(computer);
    if (const auto known = clocks.told.find(clocks.computer); known != clocks.told.end()) {
        clocks.shown = known->second;
        return true;
    }
    // The service here, once it runs, keeps this computer's clock too.
    clocks.shown = platform::IsLocalComputer(computer)
                       ? TargetClock{}
                       : ThisComputersClock(
                             QStringLiteral("On this computer's clock and time zone: the service "
                                            "on %1 has not told its own.")
                                 .arg(QString::fromStdU16String(computer)));
    return false;
}

ClockAnswer AskClockOf(const std::u16string& computer, uint32_t timeoutMs) {
    ControlRequest request;
    request.kind = ControlKind::Clock;
    ClockAnswer answer;
    answer.status = CallControlPipe(computer, request, answer.reply, timeoutMs);
    // Read after the call returns, so that it belongs to the moment of the answer and not to the
    // start of the wait.
    answer.localNow = platform::UtcSeconds();
    return answer;
}

void TakeClockAnswer(const std::u16string& computer, const ClockAnswer& answer) {
    if (!platform::Succeeded(answer.status)) {
        return;
    }
    Clocks& clocks = State();
    const std::u16string key = Folded(computer);
    if (answer.reply.result == ControlResult::Success) {
        clocks.told[key] = ClockFromReply(answer.reply, answer.localNow, computer);
    } else if (answer.reply.result == ControlResult::BadVersion) {
        // That service will not learn the request during this session.
        clocks.told[key] = ThisComputersClock(
            QStringLiteral("On this computer's clock and time zone: the service on %1 is too "
                           "old to tell its own.")
                .arg(QString::fromStdU16String(computer)));
    } else {
        // Nothing new is remembered, so a computer without a known clock makes UseClockOf return
        // false again.
        return;
    }
    if (key == clocks.computer) {
        clocks.shown = clocks.told[key];
    }
}

void SetTargetClock(TargetClock clock) {
    State().replacement = std::move(clock);
}

void ForgetTargetClocks() {
    // Drops the replacement and the computer shown as well, so UseClockOf has to name one again.
    State() = Clocks{};
}
