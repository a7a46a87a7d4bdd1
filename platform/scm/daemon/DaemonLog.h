#pragma once

namespace platform::scm {

// One line on the manager's standard error, prefixed with "platformd: ".
// The manager has no log of its own beyond that; its services log to theirs.
void DaemonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace platform::scm
