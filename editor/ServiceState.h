#pragma once

#include "platform/common/Status.h"

#include <QString>

#include <string>

// The editor's code for the state of the kelvand2 service on its target
// computer, and the calls through which it meets that service: the state
// query (through the computer's service control manager) and the change
// notification (one call on the service's named pipe).
enum ServiceState : int {
    StateUnavailable = 0, // unreadable, continue pending, or not listed
    StateStopped = 1,
    StateStartPending = 2,
    StateStopPending = 3,
    StateRunning = 4,
    StatePausePending = 5,
    StatePaused = 6,
};

// The status-line text of a code, beginning with a blank.
QString ServiceStateText(ServiceState state);

// The code for a state as the service control manager reports it.
ServiceState ServiceStateFromManager(uint32_t managerState);

// Asks the computer's manager, with read access, for the service's state.
// Any failure gives StateUnavailable; nothing is shown. `why`, when given,
// receives the failure (Success when the state was read).
ServiceState QueryServiceState(const std::u16string& computer, platform::Status* why = nullptr);

// Tells the service on `computer` to reload its schedule: one call on
// \\COMPUTER\pipe\kelvand2 with an 80-byte request of zeros. Shows
// nothing; the result tells whether the service was reached, so that a
// caller does not take an unsent notice for a sent one.
platform::Status NotifyService(const std::u16string& computer);
