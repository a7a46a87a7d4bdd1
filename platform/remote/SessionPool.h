#pragma once

#include "platform/common/Status.h"
#include "platform/remote/BridgeProtocol.h"
#include "platform/remote/RemoteSession.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace platform::remote {

// The process's sessions, one per computer of the current root (by its
// upper-cased name). Connecting to one computer does not hold up calls to
// another.
class SessionPool {
public:
    static SessionPool& Instance();
    ~SessionPool();

    // The computer's live session, made when there is none or the last one
    // died. Sets LastRemoteError() on failure.
    Status Get(const std::u16string& computer, std::shared_ptr<RemoteSession>& session);
    // Forgets a session that died, unless a newer one took its place.
    void Drop(const std::u16string& computer, const std::shared_ptr<RemoteSession>& session);
    // Ends the computer's session, if there is one.
    void Close(const std::u16string& computer);
    void CloseAll();

private:
    SessionPool() = default;
    struct Slot {
        std::mutex connecting;                  // one connection attempt at a time
        std::shared_ptr<RemoteSession> session; // guarded by connecting
    };
    std::string KeyFor(const std::u16string& computer) const;
    std::shared_ptr<Slot> SlotFor(const std::string& key);

    std::mutex m_lock;
    pid_t m_pid = 0;                                      // guarded by m_lock
    std::map<std::string, std::shared_ptr<Slot>> m_slots; // guarded by m_lock
};

// One request to a computer on its pooled session. A session found dead
// before the request left is replaced once and the request sent again. When
// `used` is given it receives the session that answered.
Status CallRemote(const std::u16string& computer, Request& request, Reply& reply,
                  std::shared_ptr<RemoteSession>* used = nullptr);

// What the child of a session to this computer is, from the network map and
// the settings. Unreachable for a name that cannot be a computer's.
Status PlanSession(const std::u16string& computer, SessionPlan& plan, std::string& why);

// Records why this thread could not reach a computer (LastRemoteError).
void SetLastRemoteError(const std::string& why);

} // namespace platform::remote
