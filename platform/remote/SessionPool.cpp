#include "platform/remote/SessionPool.h"

#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"

#include <unistd.h>

namespace platform::remote {

namespace {

thread_local std::u16string t_lastRemoteError;

} // namespace

void SetLastRemoteError(const std::string& why) {
    t_lastRemoteError = FromUtf8(why);
}

SessionPool& SessionPool::Instance() {
    static SessionPool pool;
    return pool;
}

SessionPool::~SessionPool() {
    CloseAll();
}

std::string SessionPool::KeyFor(const std::u16string& computer) const {
    // Two roots are two networks: a process that switches roots (tests do)
    // must not reach the old root's computers.
    return Root::Path() + '\n' + ToUtf8(UpperCase(BareComputerName(computer)));
}

std::shared_ptr<SessionPool::Slot> SessionPool::SlotFor(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pid != getpid()) {
        // A child of fork() has none of the reader threads its parent's
        // sessions rely on: it leaves them alone and makes its own.
        new std::map<std::string, std::shared_ptr<Slot>>(std::move(m_slots));
        m_slots.clear();
        m_pid = getpid();
    }
    std::shared_ptr<Slot>& slot = m_slots[key];
    if (!slot) {
        slot = std::make_shared<Slot>();
    }
    return slot;
}

Status SessionPool::Get(const std::u16string& computer, std::shared_ptr<RemoteSession>& session) {
    std::shared_ptr<Slot> slot = SlotFor(KeyFor(computer));
    std::lock_guard<std::mutex> guard(slot->connecting);
    if (slot->session && slot->session->IsAlive()) {
        session = slot->session;
        return Status::Success;
    }
    slot->session.reset();
    SessionPlan plan;
    std::string why;
    Status s = PlanSession(computer, plan, why);
    if (Succeeded(s)) {
        s = RemoteSession::Open(plan, slot->session, why);
    }
    if (!Succeeded(s)) {
        SetLastRemoteError(why);
        return s;
    }
    session = slot->session;
    return Status::Success;
}

void SessionPool::Drop(const std::u16string& computer,
                       const std::shared_ptr<RemoteSession>& session) {
    std::shared_ptr<Slot> slot = SlotFor(KeyFor(computer));
    std::shared_ptr<RemoteSession> dropped;
    std::lock_guard<std::mutex> guard(slot->connecting);
    if (slot->session == session) {
        dropped = std::move(slot->session);
    }
}

void SessionPool::Close(const std::u16string& computer) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pid != getpid()) {
            return; // a child of fork() does not own its parent's sessions
        }
        auto found = m_slots.find(KeyFor(computer));
        if (found == m_slots.end()) {
            return;
        }
        slot = found->second;
    }
    std::shared_ptr<RemoteSession> closed;
    std::lock_guard<std::mutex> connecting(slot->connecting);
    // The session ends as `closed` goes, unless a call still running holds it.
    closed = std::move(slot->session);
}

void SessionPool::CloseAll() {
    std::map<std::string, std::shared_ptr<Slot>> slots;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pid != getpid()) {
            return; // a child of fork() does not own its parent's sessions
        }
        slots.swap(m_slots);
    }
    for (auto& [key, slot] : slots) {
        std::shared_ptr<RemoteSession> session;
        {
            std::lock_guard<std::mutex> guard(slot->connecting);
            session = std::move(slot->session);
        }
        // Calls still running keep their session until they return.
    }
}

Status CallRemote(const std::u16string& computer, Request& request, Reply& reply,
                  std::shared_ptr<RemoteSession>* used) {
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<RemoteSession> session;
        Status s = SessionPool::Instance().Get(computer, session);
        if (!Succeeded(s)) {
            return s;
        }
        bool sent = false;
        s = session->Call(request, reply, &sent);
        if (!session->IsAlive()) {
            SetLastRemoteError(session->DeathReason());
            SessionPool::Instance().Drop(computer, session);
            if (!sent && attempt == 0) {
                continue; // it had died before: nothing was done there
            }
            // A far side that did not answer in time ended the session.
            return s == Status::Timeout ? s : Status::Unreachable;
        }
        if (used != nullptr) {
            *used = std::move(session);
        }
        return s;
    }
}

} // namespace platform::remote

namespace platform {

std::u16string LastRemoteError() {
    return remote::t_lastRemoteError;
}

void ClearLastRemoteError() {
    remote::t_lastRemoteError.clear();
}

void CloseRemoteSessions() {
    remote::SessionPool::Instance().CloseAll();
}

void CloseRemoteSession(const std::u16string& computer) {
    remote::SessionPool::Instance().Close(computer);
}

} // namespace platform
