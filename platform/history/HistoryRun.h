#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One run of a scheduled task, as the run history keeps it. Times are
// seconds since 1970 (UTC); the duration is in milliseconds. The meaning of
// `ended` belongs to the service (its RunEnd); the layer only stores it.
struct HistoryRun {
    uint64_t run = 0;         // its number, increasing, never reused
    std::u16string account;   // the entry's owner
    uint32_t entry = 0;       // the entry's number
    std::u16string command;   // the command line
    std::u16string ranAs;     // the account it ran as
    std::u16string startedBy; // empty: the schedule; else who asked to run it now
    int64_t start = 0;
    int64_t end = 0; // 0 while it runs
    uint64_t durationMs = 0;
    uint32_t ended = 0;        // why it ended; 0 while it runs
    int32_t exitStatus = -1;   // -1: none (a signal ended it, or it never ran)
    uint32_t signal = 0;       // the signal that ended it, 0 none
    uint64_t outputBytes = 0;  // the output kept
    uint64_t droppedBytes = 0; // the output past the kept part
    uint32_t processId = 0;    // while it runs; not kept in the database
    int64_t due = 0;           // the minute it was due at; 0: when it started
};

} // namespace platform
