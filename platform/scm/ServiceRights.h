#pragma once

// The access rights of manager and service handles, and the mapping of the
// generic rights onto them, shared by the client (which checks a handle
// before it asks) and the manager (which grants them by the caller's
// credentials).

#include <cstdint>

namespace platform::scm {

namespace ManagerRight {
constexpr uint32_t Connect = 0x1;
constexpr uint32_t CreateService = 0x2;
constexpr uint32_t Enumerate = 0x4;
constexpr uint32_t Lock = 0x8;
constexpr uint32_t QueryLockStatus = 0x10;
constexpr uint32_t ModifyBootConfig = 0x20;
} // namespace ManagerRight

namespace ServiceRight {
constexpr uint32_t QueryConfig = 0x1;
constexpr uint32_t ChangeConfig = 0x2;
constexpr uint32_t QueryStatus = 0x4;
constexpr uint32_t EnumerateDependents = 0x8;
constexpr uint32_t Start = 0x10;
constexpr uint32_t Stop = 0x20;
constexpr uint32_t PauseContinue = 0x40;
constexpr uint32_t Interrogate = 0x80;
constexpr uint32_t UserDefinedControl = 0x100;
constexpr uint32_t Delete = 0x10000;
} // namespace ServiceRight

constexpr uint32_t ReadControl = 0x20000;
constexpr uint32_t MaximumAllowed = 0x02000000;

// Replaces the generic bits of a request by the specific rights they stand
// for and drops bits that mean nothing for the object; MaximumAllowed stays.
uint32_t MapManagerAccess(uint32_t access);
uint32_t MapServiceAccess(uint32_t access);

// The right a control code needs on a service handle. Shutdown is the
// manager's own control, which no handle may send.
uint32_t RightForControl(uint32_t control);

} // namespace platform::scm
