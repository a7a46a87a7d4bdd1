#pragma once

#include <string>
#include <vector>

// The body of the running service, the same under the manager and in debug
// mode: creates the shared objects, builds the account list, starts the
// workers, reports running, waits until a stop was requested and every
// worker has ended, and tears everything down. The arguments are taken and
// not used.
void RunService(const std::vector<std::u16string>& args);

// Starts TimeKeeper, ChkRegChange and NotifyListener, in this order. False
// when one cannot be started; those already running keep running.
bool CreateCronThreads();
