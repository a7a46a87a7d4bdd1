#pragma once

#include "platform/common/Status.h"
#include "store/ControlProtocol.h"

#include <cstdint>
#include <string>

// One transaction on the control pipe of `computer` (its name; the local
// computer's own name too), the way the editor calls the notification pipe:
// the path always names the computer, so a remote computer is reached
// through its bridge. Success once a reply decoded whole; the reply's result
// then says what the service made of the request. Otherwise the pipe's
// failure: NotFound when no service serves the pipe, AccessDenied for a
// caller who is not an administrator there, Timeout, Unreachable; BadFormat
// for a reply that does not decode. `reply` is filled on Success only.
platform::Status CallControlPipe(const std::u16string& computer, const ControlRequest& request,
                                 ControlReply& reply, uint32_t timeoutMs = 10000);

// The same on the users' door, which any local account may open: the
// service answers on the caller's own schedule and runs only.
platform::Status CallUsersPipe(const std::u16string& computer, const ControlRequest& request,
                               ControlReply& reply, uint32_t timeoutMs = 10000);
