#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The layer's result codes. The numbers are the platform's error codes, so a
// code read back through LastError() and shown by FormatStatusText() reads as
// the programs expect; the texts are our own.
enum class Status : uint32_t {
    Success = 0,
    Failed = 31,  // a general failure with no better code
    NotFound = 2, // key, value, file or object missing
    PathNotFound = 3,
    WriteProtect = 19, // the file system is mounted read-only
    AccessDenied = 5,
    InvalidHandle = 6,
    OutOfMemory = 8,
    BadFormat = 13, // data not of the expected form
    NotSupported = 50,
    Unreachable = 53, // the named computer cannot be reached
    InvalidParameter = 87,
    DiskFull = 112,
    InsufficientBuffer = 122,
    AlreadyExists = 183,
    BadPipe = 230,
    PipeBusy = 231,
    NoData = 232,
    PipeNotConnected = 233,
    MoreData = 234,
    Timeout = 258, // a wait or a pipe call timed out
    NoMoreItems = 259,
    ServiceRequestTimeout = 1053,
    ServiceNoThread = 1054,
    ServiceAlreadyRunning = 1056,
    InvalidServiceControl = 1052,
    ServiceCannotAcceptControl = 1061,
    ServiceNotActive = 1062,
    DispatcherNotConnected = 1063, // the program was not started by the manager
    ServiceDoesNotExist = 1060,
    ServiceStartFailed = 1064,
    ServiceDisabled = 1058,
    ProcessAborted = 1067, // a service's process ended without reporting stopped
    ServiceMarkedForDelete = 1072,
    ServiceExists = 1073,
    RegistryCorrupt = 1015,
    KeyDeleted = 1018,     // the key was deleted while a handle was open
    RpcUnavailable = 1722, // the computer answered, but no manager runs there
    RpcServerTooBusy = 1723, // the manager turned the connection away: too many at once
    LogonFailure = 1326,
    NoSuchUser = 1317,
    NoSuchGroup = 1319,
    InvalidSecurityDescriptor = 1338,
    InvalidAcl = 1336,
    InvalidSid = 1337,
    AllottedSpaceExceeded = 1344,
    NoneMapped = 1332,
};

inline bool Succeeded(Status s) {
    return s == Status::Success;
}
inline uint32_t Code(Status s) {
    return static_cast<uint32_t>(s);
}

// The calling thread's last error code, as the platform keeps it. Every
// operation of the layer that fails sets it before it returns.
uint32_t LastError();
void SetLastError(uint32_t code);

// Sets the thread's last error to s and returns s, so a failing path reads
// `return Fail(Status::NotFound);`.
Status Fail(Status s);

// The system's text for an error code, ending with "\r\n" as the platform's
// message texts do; empty when the code has no text.
std::u16string FormatStatusText(uint32_t code);

} // namespace platform
