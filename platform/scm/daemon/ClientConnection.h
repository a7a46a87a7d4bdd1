#pragma once

#include "platform/scm/ScmSocket.h"
#include "platform/scm/daemon/ServiceRecord.h"

#include <cstdint>

namespace platform::scm {

// One client of the manager: its socket and who it is, as the kernel vouches
// for it (SO_PEERCRED) when it connected.
struct ClientConnection {
    ScmSocket socket;
    uint32_t uid = 0;                  // the peer's user
    bool administrator = false;        // root or a member of the administrators groups
    bool awaitingReply = false;        // a request is being answered; read no other
    bool spoke = false;                // it has sent a request
    DaemonClock::time_point connected; // when it was accepted
    DaemonClock::time_point lastActive; // its last request or answer
};

} // namespace platform::scm
