#pragma once

#include <cstdint>

// The identifiers of the service's messages. The top two bits are the
// severity: 00 success, 01 informational, 10 warning, 11 error.
// MessageTable.cpp carries the texts in the program's own file; no other
// identifier is ever written. The warnings and 0xC0000043 carry insertion
// strings of their own after the service name (LogEventWith).
enum MessageId : uint32_t {
    MsgServiceStarted = 0x00000006,
    MsgThreadsCreated = 0x0000000F,
    MsgShuttingDown = 0x40000007,
    MsgTerminating = 0x40000008,
    MsgRegChangeWaiting = 0x40000013,
    MsgRegChangeShutdown = 0x40000014,
    MsgRegChangeNotified = 0x40000015,
    MsgRegChangeWaitingMutex = 0x40000016,
    MsgRegChangeInMutex = 0x40000017,
    MsgRegChangeDestructed = 0x40000018,
    MsgRegChangeRebuilt = 0x4000001A,
    MsgNotificationExit = 0x4000001B,
    MsgTimeKeeperWaiting = 0x4000001D,
    MsgTimeKeeperShutdown = 0x4000001E,
    MsgTimeKeeperInMutex = 0x4000001F,
    MsgTimeKeeperReleased = 0x40000020,
    MsgTimeKeeperExit = 0x40000021,
    MsgStopRequested = 0x4000002A,
    MsgPauseRequested = 0x4000002B,
    MsgResumeRequested = 0x4000002C,
    MsgShutdownRequested = 0x4000002D,
    MsgTaskRun = 0x40000031,
    MsgNoDesktop = 0x40000032,
    MsgNoStopEvent = 0xC0000001,
    MsgNoRegChangeEvent = 0xC0000002,
    MsgNoMutex = 0xC0000003,
    MsgNoEntryList = 0xC0000004,
    MsgNoThreads = 0xC0000005,
    MsgNoProcessSecurity = 0xC0000009,
    MsgAccountsReleasedMutex = 0xC000000A,
    MsgAccountsInvalidDescriptor = 0xC000000B,
    MsgAccountsReleasedMutexAgain = 0xC000000C,
    MsgNoTimeKeeperThread = 0xC000000D,
    MsgNoRegChangeThread = 0xC000000E,
    MsgNoPipe = 0xC0000010,
    MsgNoPipeSecurity = 0xC0000011,
    MsgRegChangeNoMutex = 0xC0000012,
    MsgRegChangeRebuildFailed = 0xC0000019,
    MsgTimeKeeperNoMutex = 0xC000001C,
    MsgTaskInvalidDescriptor = 0xC0000022,
    MsgDescriptorInitFailed = 0xC0000023,
    MsgAclInitFailed = 0xC0000024,
    MsgAccountLookupFailed = 0xC0000025,
    MsgAceAddFailed = 0xC0000026,
    MsgDaclSetFailed = 0xC0000027,
    MsgDescriptorInvalid = 0xC0000028,
    MsgDispatcherFailed = 0xC0000029,
    MsgSetStatusFailed = 0xC000002E,
    MsgLogonFailed = 0xC000002F,
    MsgCreateAsUserFailed = 0xC0000030,
    MsgRecordsDropped = 0x80000040,      // the count
    MsgScheduleProblem = 0x80000041,     // the account, the entry key, the problem
    MsgAccountNamesCollide = 0x80000042, // the two account names
    MsgNoTaskGroups = 0x80000050,        // why
    MsgAlreadyRunning = 0xC0000043,
    MsgMailFailed = 0x80000052,    // the run, why
    MsgMetricsFailed = 0x80000053, // the file
    MsgHistoryWriteFailed = 0xC0000060,
    MsgNoHistory = 0xC0000061,
    MsgNoControlPipe = 0xC0000062,
    MsgHistoryRecordsDropped = 0x80000065, // the count
    MsgScheduleUnreadable = 0xC0000070, // the account, the registry's failure
};
