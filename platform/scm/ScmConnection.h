#pragma once

#include "platform/common/Status.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ScmSocket.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// A client's link to one computer's manager, shared by the manager handle
// and the service handles opened through it. Requests go one at a time: a
// second thread waits until the first has its answer.
class ScmConnection {
public:
    // Connects to this computer's manager. RpcUnavailable when none runs.
    static Status ConnectLocal(std::shared_ptr<ScmConnection>& connection);
    // Reaches another computer's manager through that computer's bridge
    // session, which asks the manager there as the account it runs as.
    // Unreachable (or AccessDenied) when the computer cannot be reached.
    static Status ConnectRemote(const std::u16string& computer,
                                std::shared_ptr<ScmConnection>& connection);

    // Sends the request and waits for its answer. The reply is filled
    // whenever the manager answered; the result is the manager's status, or
    // the failure of the link itself.
    Status Transact(const scm::Request& request, scm::Reply& reply);

private:
    explicit ScmConnection(scm::ScmSocket socket) : m_socket(std::move(socket)) {}
    explicit ScmConnection(std::u16string computer) : m_remote(std::move(computer)) {}
    Status TransactRemote(const std::vector<uint8_t>& bytes, scm::Reply& reply);

    std::mutex m_lock;       // one request on the link at a time
    scm::ScmSocket m_socket; // guarded by m_lock
    bool m_broken = false;   // a reply went missing; the link is out of step
    std::u16string m_remote; // the computer whose bridge carries the requests; empty: this one
};

} // namespace platform
