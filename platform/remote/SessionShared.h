#pragma once

// What the start of a bridge session (RemoteSessionStart.cpp) and its
// running (RemoteSession.cpp) share.

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::remote::session {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFinishMs = 2000; // how long an ending child may take

// A session's own time-out, or the calling thread's bound when shorter.
uint32_t BoundedMs(uint32_t sessionMs);
// The last non-empty lines of what the child wrote, on one line.
std::string Tail(const std::string& text);

} // namespace platform::remote::session
