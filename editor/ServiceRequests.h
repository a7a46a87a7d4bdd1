#pragma once

#include "editor/ServiceState.h"

#include <functional>
#include <string>

// Starts (or continues), stops and pauses the kelvand2 service of a computer
// through its service control manager, then waits a little for the new
// state. Each returns the state it last read; any failure to reach the
// manager or the service, or a refused request, gives StateUnavailable and
// leaves the status line as it was. `showState` writes the status line.
using ShowStateFunction = std::function<void(ServiceState)>;

// Starts a stopped service or continues a paused one; in any other state
// nothing is sent and the result is StateUnavailable.
ServiceState RequestStart(const std::u16string& computer, const ShowStateFunction& showState);
ServiceState RequestStop(const std::u16string& computer, const ShowStateFunction& showState);
ServiceState RequestPause(const std::u16string& computer, const ShowStateFunction& showState);

// Queries until the target (or StateUnavailable) is read, with at most two
// pauses of 2000 ms, then shows the state that was read and returns it.
ServiceState WaitForServiceState(const std::u16string& computer, ServiceState target,
                                 const ShowStateFunction& showState);
