#pragma once

// What the start of a bridge session (RemoteSessionStart.cpp) and its
// running (RemoteSession.cpp) share.

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::remote::session {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFinishMs = 2000; // how long an ending child may take

// A wait of the session's own bound `sessionMs` under the calling thread's
// bound: how long it may take, and the bound a message names when it runs
// out (the command's whole --timeout when that is what ended it).
struct BoundedWait {
    uint32_t ms = 0;
    uint32_t toldMs = 0;
};
BoundedWait Bounded(uint32_t sessionMs);
// N s, N in whole seconds (at least 1).
std::string Seconds(uint32_t ms);
// The last non-empty lines of what the child wrote, on one line.
std::string Tail(const std::string& text);

} // namespace platform::remote::session
