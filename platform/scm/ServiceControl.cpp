// The client side of the service control manager: each operation checks the
// handle it is given, asks the computer's manager and passes its answer on.
#include "platform/scm/ServiceControl.h"

#include "platform/remote/Computer.h"
#include "platform/scm/ScmConnection.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ServiceRights.h"

#include <algorithm>

namespace platform {

namespace {

// A service handle that holds `right`: InvalidHandle for a closed or a
// manager handle, AccessDenied when it was opened without the right.
Status CheckServiceHandle(const ServiceHandle& service, uint32_t right) {
    // An empty service name is what marks a manager handle, so the same type serves for both
    // kinds.
    if (!service.IsOpen() || service.m_service.empty()) {
        return Status::InvalidHandle;
    }
    // Compares with the whole mask, so every bit asked for must be held: access 5 and right 6
    // share bit 4, but 4 is not 6 and the call is denied.
    if ((service.m_access & right) != right) {
        return Status::AccessDenied;
    }
    return Status::Success;
}

// The mirror of CheckServiceHandle: here a handle that does name a service is the wrong kind.
Status CheckManagerHandle(const ServiceHandle& manager, uint32_t right) {
    if (!manager.IsOpen() || !manager.m_service.empty()) {
        return Status::InvalidHandle;
    }
    if ((manager.m_access & right) != right) {
        return Status::AccessDenied;
    }
    return Status::Success;
}

// Texts within what the manager's messages carry; longer ones are the
// caller's mistake, not a malformed message.
bool FitsMessage(const std::u16string& text, size_t maxUnits) {
    // An embedded zero is refused because the decoder fails on a zero unit, and the caller would
    // get BadFormat for what is a bad parameter.
    return text.size() <= maxUnits && text.find(u'\0') == std::u16string::npos;
}

bool IsPlausibleName(const std::u16string& name) {
    return !name.empty() && FitsMessage(name, scm::MaxServiceNameUnits);
}

// Every failure leaves its code as the thread's last error.
Status Result(Status status) {
    return Succeeded(status) ? status : Fail(status);
}

// Asks the manager about `service` once the handle is found to hold `right`.
Status AskAboutService(const ServiceHandle& service, uint32_t right, scm::MessageKind kind,
                       scm::Reply& reply) {
    // Failures are returned without setting the thread's last error; the callers do that through
    // Fail or Result.
    Status status = CheckServiceHandle(service, right);
    if (!Succeeded(status)) {
        return status;
    }
    scm::Request request;
    request.kind = kind;
    // The name comes from the handle, so the request concerns the very service whose right was
    // just checked.
    request.name = service.m_service;
    return service.m_connection->Transact(request, reply);
}

// Sends a request that opens the service `name` on the manager's connection;
// on success `service` is its handle, with the access the manager granted.
Status RequestServiceHandle(const ServiceHandle& manager, const scm::Request& request,
                            const std::u16string& name, ServiceHandle& service) {
    scm::Reply reply;
    Status status = manager.m_connection->Transact(request, reply);
    if (!Succeeded(status)) {
        // Already records the last error, so CreateService and OpenService return this result as
        // it is.
        return Fail(status);
    }
    // Shares the link instead of opening another, so the service handle goes on working after the
    // manager handle is closed.
    service.m_connection = manager.m_connection;
    service.m_service = name;
    // Later right checks use what the manager granted, which need not equal the access requested.
    service.m_access = reply.granted;
    return Status::Success;
}

} // namespace

// Gives up this handle's share of the connection; the link itself goes when its last holder does.
// Closing twice does no harm.
void ServiceHandle::Close() {
    m_connection.reset();
    m_service.clear();
    m_access = 0;
}

// The connection is held locally until the manager has accepted OpenManager. On any failure it is
// dropped and the caller's handle keeps its former contents.
Status OpenServiceManager(const std::u16string& computer, uint32_t access, ServiceHandle& manager) {
    std::shared_ptr<ScmConnection> connection;
    Status status = IsLocalComputer(computer) ? ScmConnection::ConnectLocal(connection)
                                              : ScmConnection::ConnectRemote(computer, connection);
    if (!Succeeded(status)) {
        return Fail(status);
    }
    scm::Request request;
    request.kind = scm::MessageKind::OpenManager;
    request.access = access;
    scm::Reply reply;
    status = connection->Transact(request, reply);
    if (!Succeeded(status)) {
        return Fail(status);
    }
    manager.m_connection = std::move(connection);
    // Matters when the caller reuses a handle that named a service: with the old name left in,
    // CheckManagerHandle would refuse it.
    manager.m_service.clear();
    manager.m_access = reply.granted;
    return Status::Success;
}

Status CreateService(const ServiceHandle& manager, const ServiceConfig& config, uint32_t access,
                     ServiceHandle& service) {
    Status status = CheckManagerHandle(manager, scm::ManagerRight::CreateService);
    if (!Succeeded(status)) {
        return Fail(status);
    }
    // The name and the binary path must not be empty; the display name and the account may be, and
    // only their length and embedded zeros are checked.
    if (!IsPlausibleName(config.name) || config.binaryPath.empty() ||
        !FitsMessage(config.binaryPath, scm::MaxTextUnits) ||
        !FitsMessage(config.displayName, scm::MaxServiceNameUnits) ||
        !FitsMessage(config.accountName, scm::MaxServiceNameUnits)) {
        return Fail(Status::InvalidParameter);
    }
    scm::Request request;
    request.kind = scm::MessageKind::CreateService;
    request.access = access;
    request.config = config;
    // The handle takes its name from the configuration, as the reply carries only the status and
    // the granted access.
    return RequestServiceHandle(manager, request, config.name, service);
}

Status OpenService(const ServiceHandle& manager, const std::u16string& name, uint32_t access,
                   ServiceHandle& service) {
    Status status = CheckManagerHandle(manager, scm::ManagerRight::Connect);
    if (!Succeeded(status)) {
        return Fail(status);
    }
    if (!IsPlausibleName(name)) {
        return Fail(Status::InvalidParameter);
    }
    scm::Request request;
    request.kind = scm::MessageKind::OpenService;
    request.name = name;
    request.access = access;
    return RequestServiceHandle(manager, request, name, service);
}

Status StartService(const ServiceHandle& service, const std::vector<std::u16string>& args) {
    Status status = CheckServiceHandle(service, scm::ServiceRight::Start);
    if (!Succeeded(status)) {
        return Fail(status);
    }
    // The same limits that the decoder applies to the list and to each text in it, checked before
    // anything is sent. An empty list passes.
    if (args.size() > scm::MaxArguments ||
        !std::all_of(args.begin(), args.end(), [](const std::u16string& arg) {
            return FitsMessage(arg, scm::MaxTextUnits);
        })) {
        return Fail(Status::InvalidParameter);
    }
    scm::Request request;
    request.kind = scm::MessageKind::StartService;
    request.name = service.m_service;
    request.args = args;
    scm::Reply reply;
    return Result(service.m_connection->Transact(request, reply));
}

Status ControlService(const ServiceHandle& service, uint32_t control, ServiceStatusRecord& status) {
    // Comes before the handle check, so this control gives InvalidParameter even on a closed
    // handle.
    if (control == ControlShutdown) {
        return Fail(Status::InvalidParameter); // the manager's own control
    }
    // The right needed depends on the control, so a handle may be allowed one control and denied
    // another.
    Status result = CheckServiceHandle(service, scm::RightForControl(control));
    if (!Succeeded(result)) {
        return Fail(result);
    }
    scm::Request request;
    request.kind = scm::MessageKind::ControlService;
    request.name = service.m_service;
    request.control = control;
    scm::Reply reply;
    // Transact leaves the reply alone when the link fails, so this kind then still stands and the
    // test below does not copy a record that never arrived.
    reply.kind = scm::MessageKind::ReplyStatus;
    result = service.m_connection->Transact(request, reply);
    // Decided by the kind of the reply, not by the result: when the manager refuses a control but
    // sends the service's status along, the caller gets both the record and the failure.
    if (reply.kind == scm::MessageKind::ReplyServiceStatus) {
        status = reply.record;
    }
    return Result(result);
}

Status QueryServiceStatus(const ServiceHandle& service, ServiceStatusRecord& status) {
    scm::Reply reply;
    Status result = AskAboutService(service, scm::ServiceRight::QueryStatus,
                                    scm::MessageKind::QueryStatus, reply);
    if (!Succeeded(result)) {
        return Fail(result);
    }
    // Reached only after success, so on failure the caller's record is unchanged.
    status = reply.record;
    return Status::Success;
}

Status QueryServiceConfig(const ServiceHandle& service, ServiceConfig& config) {
    scm::Reply reply;
    Status result = AskAboutService(service, scm::ServiceRight::QueryConfig,
                                    scm::MessageKind::QueryConfig, reply);
    if (!Succeeded(result)) {
        return Fail(result);
    }
    // As with the status query, the caller's configuration is replaced only once the manager has
    // answered with success.
    config = reply.config;
    return Status::Success;
}

// The handle itself is not closed or changed; the caller still has to close it. Result is needed
// because AskAboutService does not record the last error.
Status DeleteService(const ServiceHandle& service) {
    scm::Reply reply;
    return Result(AskAboutService(service, scm::ServiceRight::Delete,
                                  scm::MessageKind::DeleteService, reply));
}

} // namespace platform
