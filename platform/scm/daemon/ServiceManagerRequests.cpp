/*
 * Checks client requests and answers them through the sink, at once or, for a start or control
 * that passes its checks, after the service's dispatcher has responded. HandleRequest picks the
 * handler by message kind and stops callers who are not administrators before a registration or
 * process can change; ControlService makes that check itself. The handlers combine two sources:
 * the database holds the registrations, the records hold process, reported status and deletion
 * mark. A registered service may have no record, so a null result from Find is normal. Opening
 * stores nothing here; it only computes the rights put in the reply.
 */
#include "platform/scm/daemon/ServiceManager.h"

#include "platform/common/Text.h"
#include "platform/scm/ServiceRights.h"
#include "platform/scm/daemon/DaemonLog.h"
#include "platform/scm/daemon/ServiceControls.h"

namespace platform::scm {

namespace {

// The access a caller gets: everything an administrator asks for, the
// reading rights for everybody else. MaximumAllowed asks for all one may have.
Status Grant(uint32_t mapped, uint32_t all, uint32_t readable, bool administrator,
             uint32_t& granted) {
    // The request is granted whole or not at all: one right outside the allowed set denies
    // everything and leaves granted untouched. MaximumAllowed alone gives a non-administrator
    // exactly the readable set, but combined with a right he may not have it is still denied.
    const bool maximum = mapped & MaximumAllowed;
    // The flag is taken out first so that the test below sees only real rights.
    mapped &= ~MaximumAllowed;
    const uint32_t allowed = administrator ? all : readable;
    if (mapped & ~allowed) {
        return Status::AccessDenied;
    }
    granted = maximum ? allowed : mapped;
    return Status::Success;
}

} // namespace

void ServiceManager::HandleRequest(uint64_t clientId, bool administrator, const Request& request) {
    // Kinds that a non-administrator may use come first. ControlService is among them because
    // interrogating is open to everybody. An unknown kind falls through both switches, so a
    // non-administrator gets AccessDenied for it and an administrator BadFormat.
    switch (request.kind) {
    case MessageKind::OpenManager:
        return OpenManager(clientId, administrator, request);
    case MessageKind::OpenService:
        return OpenService(clientId, administrator, request);
    case MessageKind::ControlService:
        return ControlService(clientId, administrator, request);
    case MessageKind::QueryStatus:
        return QueryStatus(clientId, request);
    case MessageKind::QueryConfig:
        return QueryConfig(clientId, request);
    default:
        break;
    }
    // Everything else changes the computer: administrators only.
    if (!administrator) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::AccessDenied);
    }
    switch (request.kind) {
    case MessageKind::CreateService:
        return CreateService(clientId, administrator, request);
    case MessageKind::StartService:
        return StartService(clientId, request);
    case MessageKind::DeleteService:
        return DeleteService(clientId, request);
    default:
        return Answer(clientId, MessageKind::ReplyStatus, Status::BadFormat);
    }
}

void ServiceManager::OpenManager(uint64_t clientId, bool administrator, const Request& request) {
    uint32_t granted = 0;
    Status status = Grant(MapManagerAccess(request.access), ManagerAllAccess, ManagerReadAccess,
                          administrator, granted);
    // Connect is added on top of what was asked for, so a successful open carries it even when the
    // request named no right.
    Answer(clientId, MessageKind::ReplyOpened, status, nullptr, granted | ManagerRight::Connect);
}

void ServiceManager::OpenService(uint64_t clientId, bool administrator, const Request& request) {
    ServiceRecord* record = Find(request.name);
    const Status exists = m_database.Exists(request.name);
    // A service marked for deletion can still be opened while its record lives, whatever the
    // database says about the registration.
    if (!Succeeded(exists) && !(record && record->markedForDelete)) {
        return Answer(clientId, MessageKind::ReplyStatus, exists);
    }
    uint32_t granted = 0;
    Status status = Grant(MapServiceAccess(request.access), ServiceAllAccess, ServiceReadAccess,
                          administrator, granted);
    Answer(clientId, MessageKind::ReplyOpened, status, nullptr, granted);
}

void ServiceManager::CreateService(uint64_t clientId, bool administrator, const Request& request) {
    const ServiceConfig& config = request.config;
    // The interactive flag is masked out before the comparison, so an own-process service passes
    // with or without it, while any other type bit is refused. The start type must lie between
    // automatic and disabled, and errorControl between 0 and 3.
    if (!ServiceDatabase::IsValidName(config.name) || config.binaryPath.empty() ||
        (config.serviceType & ~ServiceInteractive) != ServiceOwnProcess ||
        config.startType < StartAutomatic || config.startType > StartDisabled ||
        config.errorControl > 3) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::InvalidParameter);
    }
    ServiceRecord* record = Find(config.name);
    // The name stays taken until the marked service has stopped and its record is gone;
    // registering it earlier would let the pending removal hit the new registration.
    if (record && record->markedForDelete) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::ServiceMarkedForDelete);
    }
    Status status = m_database.Create(config);
    if (!Succeeded(status)) {
        return Answer(clientId, MessageKind::ReplyStatus, status);
    }
    DaemonLog("service %s registered", ToUtf8(config.name).c_str());
    uint32_t granted = 0;
    Grant(MapServiceAccess(request.access), ServiceAllAccess, ServiceReadAccess, administrator,
          granted);
    Answer(clientId, MessageKind::ReplyOpened, Status::Success, nullptr, granted);
}

void ServiceManager::StartService(uint64_t clientId, const Request& request) {
    // The client's id goes along so that the later answer can reach it. Only a failed launch is
    // answered here; answering a successful one too would give the client two replies.
    Status status = Launch(request.name, request.args, clientId);
    if (!Succeeded(status)) {
        Answer(clientId, MessageKind::ReplyStatus, status);
    }
    // Otherwise the answer goes once the service's dispatcher has connected.
}

void ServiceManager::ControlService(uint64_t clientId, bool administrator, const Request& request) {
    if (!administrator && request.control != ControlInterrogate) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::AccessDenied);
    }
    // Shutdown is reserved for the manager, which sends it while it is itself ending, so even an
    // administrator is refused.
    if (request.control == ControlShutdown) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::InvalidParameter);
    }
    if (!IsKnownControl(request.control)) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::InvalidServiceControl);
    }
    ServiceStatusRecord current;
    // This lookup separates a name that is not registered from a registered service that merely
    // does not run. The second case is refused below with the current status attached, so the
    // client sees the state that caused the refusal.
    Status status = CurrentStatus(request.name, current);
    if (!Succeeded(status)) {
        return Answer(clientId, MessageKind::ReplyStatus, status);
    }
    ServiceRecord* record = Find(request.name);
    if (!record || record->pid == 0 || current.currentState == ServiceStopped) {
        return Answer(clientId, MessageKind::ReplyServiceStatus, Status::ServiceNotActive,
                      &current);
    }
    // While a start or stop is pending every control is refused, interrogate included. A process
    // whose dispatcher has not said hello has nobody to receive one, and otherwise the service's
    // own accepted controls decide.
    if (current.currentState == ServiceStartPending || current.currentState == ServiceStopPending ||
        !record->connected || !Accepts(current, request.control)) {
        return Answer(clientId, MessageKind::ReplyServiceStatus, Status::ServiceCannotAcceptControl,
                      &current);
    }
    // The sequence stays 0, which marks the control as not yet sent. Only the head of the queue is
    // in flight: if one control is already out, a second one waits behind it, and its client's
    // answer waits too.
    PendingControl pending;
    pending.clientId = clientId;
    pending.control = request.control;
    record->controls.push_back(pending);
    SendNextControl(*record);
}

void ServiceManager::QueryStatus(uint64_t clientId, const Request& request) {
    ServiceStatusRecord status;
    Status result = CurrentStatus(request.name, status);
    Answer(clientId, MessageKind::ReplyServiceStatus, result, &status);
}

void ServiceManager::QueryConfig(uint64_t clientId, const Request& request) {
    ServiceConfig config;
    Status result = m_database.Read(request.name, config);
    Answer(clientId, MessageKind::ReplyConfig, result, nullptr, 0, &config);
}

void ServiceManager::DeleteService(uint64_t clientId, const Request& request) {
    ServiceRecord* record = Find(request.name);
    // This comes before the database check, so a repeated delete reports the mark rather than
    // whatever the database answers for such a registration.
    if (record && record->markedForDelete) {
        return Answer(clientId, MessageKind::ReplyStatus, Status::ServiceMarkedForDelete);
    }
    const Status exists = m_database.Exists(request.name);
    if (!Succeeded(exists)) {
        return Answer(clientId, MessageKind::ReplyStatus, exists);
    }
    // Only a service that has not stopped is deferred; SettleStopped removes it later. A process
    // that has reported stopped but not yet exited, with pid still nonzero, counts as stopped and
    // takes the immediate path below.
    if (record && record->pid != 0 && record->status.currentState != ServiceStopped) {
        record->markedForDelete = true;
        // The mark is also kept in the database because the record lives only in memory; at its
        // next start the manager drops registrations still marked.
        m_database.MarkForDelete(record->name);
        DaemonLog("service %s marked for deletion", ToUtf8(record->name).c_str());
        return Answer(clientId, MessageKind::ReplyStatus, Status::Success);
    }
    Status status = m_database.Remove(request.name);
    if (record) {
        // Detaching must come before the erase, since the record holds the pid and the channel.
        // The erase leaves the pointer dangling, so the code after it uses the name from the
        // request. The key is upper-cased to match the map.
        Detach(*record);
        m_records.erase(UpperCase(request.name));
    }
    if (Succeeded(status)) {
        DaemonLog("service %s deleted", ToUtf8(request.name).c_str());
    }
    Answer(clientId, MessageKind::ReplyStatus, status);
}

} // namespace platform::scm
