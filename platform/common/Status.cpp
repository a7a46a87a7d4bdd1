#include "platform/common/Status.h"

#include <cstdio>

namespace platform {

namespace {

// One copy per thread, starting at 0, so a failure on one thread never replaces the code another
// is about to read.
thread_local uint32_t t_lastError = 0;

struct StatusText {
    Status status;
    const char16_t* text;
};

constexpr StatusText kTexts[] = {
    {Status::Success, u"The operation completed successfully."},
    {Status::Failed, u"A device attached to the system is not functioning."},
    {Status::NotFound, u"The system cannot find the file specified."},
    {Status::PathNotFound, u"The system cannot find the path specified."},
    {Status::AccessDenied, u"Access is denied."},
    {Status::WriteProtect, u"The media is write protected."},
    {Status::DiskFull, u"There is not enough space on the disk."},
    {Status::InvalidHandle, u"The handle is invalid."},
    {Status::OutOfMemory, u"Not enough storage is available to process this command."},
    {Status::BadFormat, u"The data is invalid."},
    {Status::NotSupported, u"The request is not supported."},
    {Status::Unreachable, u"The network path was not found."},
    {Status::InvalidParameter, u"The parameter is incorrect."},
    {Status::InsufficientBuffer, u"The data area passed to a system call is too small."},
    {Status::AlreadyExists, u"Cannot create a file when that file already exists."},
    {Status::BadPipe, u"The pipe state is invalid."},
    {Status::PipeBusy, u"All pipe instances are busy."},
    {Status::NoData, u"The pipe is being closed."},
    {Status::PipeNotConnected, u"No process is on the other end of the pipe."},
    {Status::MoreData, u"More data is available."},
    {Status::Timeout, u"The wait operation timed out."},
    {Status::NoMoreItems, u"No more data is available."},
    {Status::InvalidServiceControl, u"The requested control is not valid for this service."},
    {Status::ServiceRequestTimeout,
     u"The service did not respond to the start or control request in a timely fashion."},
    {Status::ServiceNoThread, u"A thread could not be created for the service."},
    {Status::ServiceAlreadyRunning, u"An instance of the service is already running."},
    {Status::ServiceDoesNotExist, u"The specified service does not exist as an installed service."},
    {Status::ServiceCannotAcceptControl,
     u"The service cannot accept control messages at this time."},
    {Status::ServiceNotActive, u"The service has not been started."},
    {Status::DispatcherNotConnected,
     u"The service process could not connect to the service controller."},
    {Status::ServiceStartFailed,
     u"An exception occurred in the service when handling the control request."},
    {Status::ServiceDisabled,
     u"The service cannot be started, either because it is disabled or because it has no "
     u"enabled devices associated with it."},
    {Status::ProcessAborted, u"The process terminated unexpectedly."},
    {Status::ServiceMarkedForDelete, u"The specified service has been marked for deletion."},
    {Status::ServiceExists, u"The specified service already exists."},
    {Status::RegistryCorrupt, u"The configuration registry database is corrupt."},
    {Status::KeyDeleted,
     u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {Status::RpcUnavailable, u"The RPC server is unavailable."},
    {Status::RpcServerTooBusy, u"The RPC server is too busy to complete this operation."},
    {Status::NoSuchUser, u"The specified account does not exist."},
    {Status::NoSuchGroup, u"The specified group does not exist."},
    {Status::LogonFailure, u"Logon failure: unknown user name or bad password."},
    {Status::NoneMapped, u"No mapping between account names and security IDs was done."},
    {Status::InvalidAcl, u"The access control list (ACL) structure is invalid."},
    {Status::InvalidSid, u"The security ID structure is invalid."},
    {Status::InvalidSecurityDescriptor, u"The security descriptor structure is invalid."},
    {Status::AllottedSpaceExceeded,
     u"No more memory is available for security information updates."},
};

} // namespace

// Reading doesn't reset the code, and nothing here clears it on success. It is meaningful only
// right after a call that reported failure, before another call on this thread stores its own.
uint32_t LastError() {
    return t_lastError;
}

void SetLastError(uint32_t code) {
    t_lastError = code;
}

// Returns its argument, so a failing function can record and report in one step: `return
// Fail(Status::NotFound);`. The status isn't checked, so Success would be stored like any other.
Status Fail(Status s) {
    t_lastError = Code(s);
    return s;
}

// The code of Status::AccessDenied, for example, gives "Access is denied." followed by a carriage
// return and line feed.
std::u16string FormatStatusText(uint32_t code) {
    for (const auto& entry : kTexts) {
        if (Code(entry.status) == code) {
            return std::u16string(entry.text) + u"\r\n";
        }
    }
    // An unknown code gives an empty string, distinct from a known one, whose text has at least
    // the line end.
    return {};
}

} // namespace platform
