#pragma once

#include "platform/security/Security.h"

#include <array>
#include <cstdint>

// The change-notification pipe of the service and the rebuild it triggers.
//
// Wire format, one transaction per connection: the client connects, writes
// one request (the service reads at most RequestSize bytes and does not look
// at them; the editor sends 80 zero bytes), reads one response of
// ResponseSize bytes: "ACK" in UTF-16LE with its zero (41 00 43 00 4B 00
// 00 00), then zeros. The service signals hRegChange as soon as the client
// has connected, so the answer means "taken", not "rebuilt".

inline constexpr char16_t NotificationPipeName[] = u"\\\\.\\pipe\\kelvand2";
inline constexpr uint32_t NotificationRequestSize = 160;
inline constexpr uint32_t NotificationResponseSize = 160;
inline constexpr uint32_t NotificationPipeTimeoutMs = 5000;

std::array<uint8_t, NotificationResponseSize> NotificationResponse();

// The pipe admits root and the administrators group only: its descriptor's
// access list grants read and write to the Administrators alias and nothing
// else (not a null list, which would admit any client).
struct NotificationPipeSecurity {
    platform::SecurityDescriptor descriptor = {};
    alignas(8) uint8_t acl[64] = {}; // the header and one entry
    platform::SecurityAttributes attributes = {};
};
enum class PipeSecurityResult { Ready, NoDescriptor, NoAccessList };
PipeSecurityResult BuildPipeSecurity(NotificationPipeSecurity& security);

// The listener: serves the pipe one client at a time and signals hRegChange
// for each. It has no end of its own; RequestServiceStop ends it.
uint32_t NotifyListener();

// Waits for hRegChange and rebuilds the account list under CronFileMutex;
// keeps the EventLogging flag current. Ends with 0 after a stop, 1 when it
// cannot open the mutex or a rebuild fails.
uint32_t ChkRegChange();

// One connection of the service's own, so that a listener blocked waiting
// for a client comes back to a point where it can be ended.
void WakeListener();
