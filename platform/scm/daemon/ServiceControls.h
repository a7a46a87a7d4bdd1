#pragma once

// Which controls the manager knows and which a running service takes, shared
// by the request side (refusing a control) and the state machine (sending it).

#include "platform/scm/ScmProtocol.h"

#include <cstdint>

namespace platform::scm {

// Stop, pause, continue, interrogate and shutdown, and the codes a service
// may define for itself.
inline bool IsKnownControl(uint32_t control) {
    return (control >= ControlStop && control <= ControlShutdown) ||
           (control >= 128 && control <= 255);
}

inline bool Accepts(const ServiceStatusRecord& status, uint32_t control) {
    switch (control) {
    case ControlStop:
        return status.controlsAccepted & AcceptStop;
    case ControlPause:
    case ControlContinue:
        return status.controlsAccepted & AcceptPauseContinue;
    case ControlShutdown:
        return status.controlsAccepted & AcceptShutdown;
    default:
        return true; // interrogate and the service's own codes need no bit
    }
}

} // namespace platform::scm
