#pragma once

#include "platform/scm/ScmSocket.h"
#include "platform/scm/ServiceControl.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace platform::scm {

using DaemonClock = std::chrono::steady_clock;

// A control on its way to a service. The head of a service's queue is the
// one the dispatcher has been sent (sequence set); the rest wait their turn.
struct PendingControl {
    uint64_t clientId = 0;            // who waits for the answer; 0: the manager itself
    uint32_t control = 0;             // the control code
    uint32_t sequence = 0;            // its number on the channel; 0 until sent
    DaemonClock::time_point deadline; // when the client gets a time-out instead
};

// What the manager knows of one service beyond its registration: its
// process, its control channel and the status it last reported.
struct ServiceRecord {
    std::u16string name;                   // as registered
    ServiceStatusRecord status;            // as last reported, or set by the manager
    int pid = 0;                           // the service's process; 0 when none
    ScmSocket channel;                     // to its dispatcher
    bool connected = false;                // the dispatcher has said hello
    bool stopReported = false;             // the service itself reported stopped
    bool startPending = false;             // a start waits for the dispatcher
    uint64_t startClient = 0;              // who asked for that start; 0: the manager
    DaemonClock::time_point startDeadline; // when the start is given up
    std::vector<std::u16string> startArgs; // the start parameters to hand over
    std::deque<PendingControl> controls;   // controls in flight and waiting
    bool markedForDelete = false;          // remove the registration once stopped
    bool shutdownHandled = false;          // the manager's own stop has been sent
};

} // namespace platform::scm
