#pragma once

#include "editor/ComputerClock.h"
#include "platform/common/Status.h"
#include "store/ControlProtocol.h"

#include <cstdint>
#include <string>

// The clock in force, with an empty part of a replacement filled from the
// shown computer's clock.
TargetClock CurrentTargetClock();

// Makes `computer` (its name) the one whose clock is in force: the clock
// its service told this session, else this computer's for now. False when
// its service has not told it yet: AskClockOf asks, on any thread, and
// TakeClockAnswer takes the answer in.
bool UseClockOf(const std::u16string& computer);

// A service's answer to the request for its clock.
struct ClockAnswer {
    platform::Status status = platform::Status::NotFound; // the pipe's outcome
    ControlReply reply;                                   // when it succeeded
    int64_t localNow = 0; // this computer's seconds since 1970 UTC at the answer
};
ClockAnswer AskClockOf(const std::u16string& computer, uint32_t timeoutMs);
// Keeps the clock the answer tells (or that the service there is too old
// to tell one) for the session, and puts it in force while `computer` is
// still the one shown. No answer leaves it to be asked again.
void TakeClockAnswer(const std::u16string& computer, const ClockAnswer& answer);

// Replaces the clock for the whole editor; an empty clock restores the real one.
void SetTargetClock(TargetClock clock);

// Forgets what the services told, as a new session would.
void ForgetTargetClocks();
