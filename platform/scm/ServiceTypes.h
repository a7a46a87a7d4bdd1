#pragma once

// The manager's words and records: what the service calls and the wire
// protocol between a program and the manager both speak.

#include <cstdint>
#include <string>

namespace platform {

// States, controls and bits as the manager speaks them.
enum ServiceState : uint32_t {
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    ServiceContinuePending = 5,
    ServicePausePending = 6,
    ServicePaused = 7,
};
enum ServiceControlCode : uint32_t {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
};
constexpr uint32_t AcceptStop = 1;
constexpr uint32_t AcceptPauseContinue = 2;
constexpr uint32_t AcceptShutdown = 4;
constexpr uint32_t ServiceOwnProcess = 0x10;
constexpr uint32_t ServiceInteractive = 0x100;
constexpr uint32_t StartAutomatic = 2;
constexpr uint32_t StartDemand = 3;
constexpr uint32_t StartDisabled = 4;
constexpr uint32_t ErrorNormal = 1;
constexpr uint32_t ManagerAllAccess = 0xF003F;
constexpr uint32_t ManagerReadAccess = 0x20015; // connect, enumerate, query
constexpr uint32_t ServiceAllAccess = 0xF01FF;
constexpr uint32_t ServiceReadAccess = 0x2008D; // query config and status, interrogate

struct ServiceStatusRecord {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t exitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

struct ServiceConfig {
    std::u16string name;
    std::u16string displayName;
    uint32_t serviceType = ServiceOwnProcess;
    uint32_t startType = StartDemand;
    uint32_t errorControl = ErrorNormal;
    std::u16string binaryPath;  // a Windows or a Linux path; Windows paths go through the drive map
    std::u16string accountName; // empty: the local system account (root)
};

} // namespace platform
