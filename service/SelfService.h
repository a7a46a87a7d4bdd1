#pragma once

#include "store/ControlProtocol.h"

#include <cstdint>
#include <string>

// The users' door of the control pipe: what a local account that is not
// necessarily an administrator may ask about its own schedule and runs.
// `client` is the account the kernel's credentials of the connection name;
// a request never names whom it is about. Settings of platform.conf:
// self_service (allowed: the accounts on the Allow list, the default; all:
// every account; none: nobody, the administrators' door alone) and
// self_service.max_entries (the entries one account may keep, default 1000).
//
// A user's entry always runs as its owner, never with a logon of its own,
// never on the desktop, at normal or idle priority. Every change is one
// registry transaction, told to the service's own rebuild at once and
// logged with who made it.
ControlReply AnswerUser(const ControlRequest& request, const std::u16string& client);

inline constexpr uint32_t DefaultSelfServiceMaxEntries = 1000;
