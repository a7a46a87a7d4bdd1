#pragma once

#include "platform/common/Status.h"
#include "store/ControlProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A computer at a glance: its service's state, its schedule's size, its
// last run and its recent failures. kelvantab status and the editor's
// Computers window read a computer by this one code.
struct ComputerStatus {
    // The service manager's answer: Success when `state` was read.
    platform::Status reached = platform::Status::Success;
    uint32_t state = 0; // the manager's state code (1 stopped ... 4 running); 0 unread
    bool scheduleRead = false;
    size_t entries = 0;  // entry keys
    size_t accounts = 0; // accounts holding at least one entry
    // Success when the history was read (only while the service runs).
    platform::Status historyRead = platform::Status::NotFound;
    std::optional<RunRecord> lastRun;   // the newest run that has ended
    std::vector<RunRecord> failures;    // since `since`, newest first
    std::optional<RunRecord> lastFailure; // the newest failed run looked at
};

// "running", "stopped", "start pending", ...; "unknown" for 0.
const char* ServiceStateName(uint32_t state);

// Reads the computer: failures counted from `since` (seconds since 1970).
// Each step that cannot be read is left unread; nothing is shown.
ComputerStatus ReadComputerStatus(const std::u16string& computer, int64_t since);
