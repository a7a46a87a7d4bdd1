#include "platform/scm/ScmConnection.h"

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
        // manager serves this computer.
        return status == Status::AccessDenied ? status : Status::Unreachable;
    }
    socket.SetReceiveTimeout(ReplyTimeoutMs);
    connection.reset(new ScmConnection(std::move(socket)));
    return Status::Success;
}

Status ScmConnection::Transact(const scm::Request& request, scm::Reply& reply) {
    const std::vector<uint8_t> bytes = scm::EncodeRequest(request);
    if (bytes.size() > scm::MaxMessageBytes) {
        return Status::InvalidParameter;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_broken) {
        return Status::Unreachable;
    }
    if (!Succeeded(m_socket.Send(bytes))) {
        m_broken = true;
        return Status::Unreachable;
    }
    std::vector<uint8_t> answer;
    Status received = m_socket.Receive(answer, scm::MaxMessageBytes);
    if (!Succeeded(received)) {
        m_broken = true;
        return received == Status::Timeout ? Status::ServiceRequestTimeout : Status::Unreachable;
    }
    scm::Reply decoded;
    if (!Succeeded(scm::DecodeReply(answer, decoded))) {
        m_broken = true;
        return Status::BadFormat;
    }
    reply = std::move(decoded);
    return reply.status;
}

} // namespace platform
