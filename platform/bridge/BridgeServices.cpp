#include "platform/bridge/BridgeHandlers.h"

#include "platform/scm/ScmConnection.h"
#include "platform/scm/ScmProtocol.h"

namespace platform::bridge {

void ServeServices(const remote::Request& request, remote::Reply& reply) {
    // Checked here as the manager would, so a malformed request never
    // reaches it.
    scm::Request forwarded;
    if (!Succeeded(scm::DecodeRequest(request.data, forwarded))) {
        reply.status = Status::BadFormat;
        return;
    }
    // A connection of its own for each request: the manager answers a start
    // only once the service has connected, which must not hold up a query
    // from another thread of the client. The manager authorises each request
    // by this process's credentials, the account the bridge runs as.
    std::shared_ptr<ScmConnection> connection;
    reply.status = ScmConnection::ConnectLocal(connection);
    if (!Succeeded(reply.status)) {
        return;
    }
    scm::Reply answer;
    answer.kind = scm::MessageKind::ReplyStatus;
    answer.status = Status::Failed;
    reply.status = connection->Transact(forwarded, answer);
    if (answer.status == reply.status || Succeeded(reply.status)) {
        reply.data = scm::EncodeReply(answer);
    }
}

} // namespace platform::bridge
