#pragma once

#include <string>

namespace platform::scm {

// The readiness protocol of a supervising systemd (Type=notify): one
// datagram "READY=1" to the Unix socket that NOTIFY_SOCKET names ("@" for
// the abstract namespace).

// Takes NOTIFY_SOCKET out of the environment, so that no service or task
// started later can speak for the manager; empty when there is none.
std::string TakeNotifySocket();

// Sends READY=1 to `socketPath`. Nothing happens without a path; a
// supervisor that cannot be reached is no reason to stop serving, so a
// failure is only logged.
void NotifySupervisorReady(const std::string& socketPath);

} // namespace platform::scm
