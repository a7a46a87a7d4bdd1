#pragma once

#include "platform/common/Status.h"
#include "platform/scm/ServiceControl.h"

#include <cstdint>
#include <functional>

// The status record that every report sends to the service control manager,
// one per process. CronServiceMain sets it up; ReportStatus and the control
// handler change it.

// Service type 0x10 and service-specific exit code 0 (CronServiceMain).
void InitialiseStatusRecord(platform::ServiceStatusHandle handle);

// The state as last set or reported.
uint32_t CurrentServiceState();
void SetCurrentServiceState(uint32_t state);

// Sends the record with this state, exit code and wait hint, and a
// checkpoint from the process-wide counter unless the state is running or
// stopped. Nothing is sent in debug mode, nor after stopped was sent (the
// last report). False after a failed send, which is logged
// (MsgSetStatusFailed).
bool ReportStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);

// The controls the service accepts once it has started: stop,
// pause/continue and shutdown.
inline constexpr uint32_t AcceptedControls =
    platform::AcceptStop | platform::AcceptPauseContinue | platform::AcceptShutdown;

// Where reports go: SetServiceStatus of the layer unless a test puts its own.
using StatusSink = std::function<platform::Status(platform::ServiceStatusHandle,
                                                  const platform::ServiceStatusRecord&)>;
void SetStatusSink(StatusSink sink);
// For tests: the record and the checkpoint counter as at process start.
void ResetStatusRecordForTesting();
