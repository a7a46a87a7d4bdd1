#pragma once

#include "platform/bridge/BridgeKeys.h"
#include "platform/remote/BridgeProtocol.h"

namespace platform::bridge {

// Each facility's requests, served as this computer's own calls made by the
// account the bridge runs as. The reply's kind and id are already set; each
// function fills its status and fields.

// The registry kinds (RegConnect to RegDeleteKey), on the session's keys.
void ServeRegistry(BridgeKeys& keys, const remote::Request& request, remote::Reply& reply);
// ScmTransact: a request of the manager's protocol, passed to this
// computer's platformd.
void ServeServices(const remote::Request& request, remote::Reply& reply);
// PipeCall: CallNamedPipe on this computer's \\.\pipe\NAME.
void ServePipe(const remote::Request& request, remote::Reply& reply);
// UserEnum, GroupMembers and AccountLookup.
void ServeUsers(const remote::Request& request, remote::Reply& reply);
// EventRead: a batch of the Application log with each record's text.
void ServeEvents(const remote::Request& request, remote::Reply& reply);

} // namespace platform::bridge
