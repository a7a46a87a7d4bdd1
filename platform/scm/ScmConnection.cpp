#include "platform/scm/ScmConnection.h"

#include "platform/remote/SessionPool.h"

namespace platform {

namespace {

// The manager answers every request within its own control time-out; this
// only keeps a client from hanging on a manager that stopped answering.
constexpr uint32_t ReplyTimeoutMs = 60000;

} // namespace

Status ScmConnection::ConnectLocal(std::shared_ptr<ScmConnection>& connection) {
    scm::ScmSocket socket;
    Status status = scm::ScmSocket::Connect(scm::ManagerSocketPath(), socket);
    if (!Succeeded(status)) {
        // A missing or dead socket and a root without one all mean that no
        // manager serves this computer; the computer itself is there.
        return status == Status::AccessDenied ? status : Status::RpcUnavailable;
    }
    socket.SetReceiveTimeout(ReplyTimeoutMs);
    connection.reset(new ScmConnection(std::move(socket)));
    return Status::Success;
}

Status ScmConnection::ConnectRemote(const std::u16string& computer,
                                    std::shared_ptr<ScmConnection>& connection) {
    std::shared_ptr<remote::RemoteSession> session;
    const Status status = remote::SessionPool::Instance().Get(computer, session);
    if (!Succeeded(status)) {
        return status;
    }
    connection.reset(new ScmConnection(computer));
    return Status::Success;
}

Status ScmConnection::TransactRemote(const std::vector<uint8_t>& bytes, scm::Reply& reply) {
    // Each request goes on its own: the handles live here, so a session made
    // again after a lost one serves them just as well.
    remote::Request request;
    request.kind = remote::MessageKind::ScmTransact;
    request.data = bytes;
    remote::Reply answer;
    const Status status = remote::CallRemote(m_remote, request, answer);
    if (answer.data.empty()) {
        return Succeeded(status) ? Status::BadFormat : status;
    }
    scm::Reply decoded;
    if (!Succeeded(scm::DecodeReply(answer.data, decoded))) {
        return Status::BadFormat;
    }
    reply = std::move(decoded);
    return status;
}

Status ScmConnection::Transact(const scm::Request& request, scm::Reply& reply) {
    const std::vector<uint8_t> bytes = scm::EncodeRequest(request);
    if (bytes.size() > scm::MaxMessageBytes) {
        return Status::InvalidParameter;
    }
    if (!m_remote.empty()) {
        return TransactRemote(bytes, reply);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // A manager that went away is as good as one that never ran.
    if (m_broken) {
        return Status::RpcUnavailable;
    }
    std::vector<uint8_t> answer;
    const bool sent = Succeeded(m_socket.Send(bytes));
    Status received = sent ? m_socket.Receive(answer, scm::MaxMessageBytes) : Status::NoData;
    if (!Succeeded(received) && received != Status::Timeout) {
        // A manager that turns a connection away answers it before it
        // closes; the request it had not read makes the first receive fail.
        received = m_socket.Receive(answer, scm::MaxMessageBytes, true);
    }
    if (!Succeeded(received)) {
        m_broken = true;
        return received == Status::Timeout ? Status::ServiceRequestTimeout : Status::RpcUnavailable;
    }
    scm::Reply decoded;
    if (!Succeeded(scm::DecodeReply(answer, decoded))) {
        m_broken = true;
        return Status::BadFormat;
    }
    reply = std::move(decoded);
    // A connection turned away is closed by the manager.
    m_broken = reply.status == Status::RpcServerTooBusy;
    return reply.status;
}

} // namespace platform
