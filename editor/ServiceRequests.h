#pragma once

#include "editor/ServiceState.h"

#include <functional>
#include <string>

// Starts (or continues), stops and pauses the kelvand2 service of a computer
// through its service control manager, then waits a little for the new
// state. Each returns the state it last read; any failure to reach the
// manager or the service, or a refused request, gives StateUnavailable and
// leaves the status line as it was. `showState` writes the status line.
// `why`, when given, receives the failure that made a request give up
// (Success when it was sent, or when the state alone forbade it).
using ShowStateFunction = std::function<void(ServiceState)>;

// Starts a stopped service or continues a paused one; in any other state
// nothing is sent and the result is StateUnavailable.
ServiceState RequestStart(const std::u16string& computer, const ShowStateFunction& showState,
                          platform::Status* why = nullptr);
ServiceState RequestStop(const std::u16string& computer, const ShowStateFunction& showState,
                         platform::Status* why = nullptr);
ServiceState RequestPause(const std::u16string& computer, const ShowStateFunction& showState,
                          platform::Status* why = nullptr);

// Queries until the target (or StateUnavailable) is read, with at most two
// pauses of 2000 ms, then shows the state that was read and returns it.
ServiceState WaitForServiceState(const std::u16string& computer, ServiceState target,
                                 const ShowStateFunction& showState);
