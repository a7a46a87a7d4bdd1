#pragma once

#include "platform/common/Status.h"
#include "platform/remote/BridgeProcess.h"
#include "platform/remote/BridgeProtocol.h"
#include "platform/remote/RemoteTreeCache.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::remote {

// What starts a session's child and what it is called in messages.
struct SessionPlan {
    std::vector<std::string> argv;
    std::string description; // "ssh to HOST" or "the bridge of ROOT"
    std::string computer;    // the computer's name, as messages give it
    uint32_t connectTimeoutMs = 30000;
    uint32_t callTimeoutMs = 120000;
    // How long a batch of registry reads may answer calls (0: never, every
    // call is a request of its own).
    uint32_t cacheMs = 200;
};

// One bridge session to one computer. Any number of threads call it at once:
// each request gets an id, a reader thread hands every reply to the caller
// waiting for that id. The session dies when its child ends or sends
// something malformed; every waiting and later call then fails.
class RemoteSession {
public:
    // Starts the child and exchanges the hello. Unreachable when the far side
    // does not answer as a bridge, AccessDenied when it refused us (an
    // unknown or changed host key, a refused logon); `why` says what
    // happened, in words for the user.
    static Status Open(const SessionPlan& plan, std::shared_ptr<RemoteSession>& session,
                       std::string& why);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    // Sends the request (its id is set here) and waits for the reply. The
    // result is the failure of the session itself, else the reply's status.
    // `sent` tells whether the request left this process, so a caller can
    // safely try once more on a new session when it did not.
    Status Call(Request& request, Reply& reply, bool* sent = nullptr);
    // Sends the requests one after the other without waiting, then waits
    // (once, under one bound) for all their replies, which the far side
    // gives in order. `statuses[i]` is request i's result as Call's would
    // be; `sentCount` how many of them left this process.
    void CallInOrder(std::vector<Request>& requests, std::vector<Reply>& replies,
                     std::vector<Status>& statuses, size_t& sentCount);
    // Sends a request that gets no reply.
    void Post(Request& request);

    bool IsAlive() const { return !m_dead.load(); }
    // The requests sent that waited for a reply: the session's round trips.
    uint64_t RoundTrips() const { return m_roundTrips.load(); }
    // The protocol version the far side and this one agreed on.
    uint32_t Version() const { return m_version; }
    uint32_t CacheMs() const { return m_plan.cacheMs; }

    // Moves on whenever a request that may change the far computer's
    // registry is sent and again when it has been answered: a batch read
    // while it stayed the same is as current as this session knows.
    uint64_t WriteGeneration() const { return m_writeGeneration.load(); }
    // Whether the far side refused the batched reads; the single requests
    // are then used for the rest of the session.
    bool BatchesRefused() const { return m_batchesRefused.load(); }
    void SetBatchesRefused() { m_batchesRefused = true; }
    // Why the session died, or empty while it lives.
    std::string DeathReason() const;
    const std::u16string& FarComputerName() const { return m_farComputer; }
    const std::u16string& FarUserName() const { return m_farUser; }

    // Whether this session's bridge has opened its registry (so that later
    // connections need not ask again).
    bool RegistryOpened() const { return m_registryOpened.load(); }

    // The subtrees read whole, shared by every connection of the session.
    RemoteTreeCache& Trees() { return *m_trees; }
    void SetRegistryOpened() { m_registryOpened = true; }

private:
    RemoteSession() = default;
    Status Handshake(std::string& why);
    void ReadLoop();
    void Die(const std::string& reason);
    bool Send(const std::vector<uint8_t>& message);
    void ReadErrors();
    void KeepErrorText(const char* bytes, size_t size);
    std::string ErrorText() const;

    SessionPlan m_plan;
    std::unique_ptr<RemoteTreeCache> m_trees; // made with the session
    BridgeProcess m_process;                  // after the handshake, used by the reader thread only
    FrameReader m_frames;                     // bytes from the child; the reader thread's
    bool m_errorsOpen = true;     // the child's stderr has not ended; the reader thread's
    std::u16string m_farComputer; // from the hello
    std::u16string m_farUser;     // from the hello
    std::atomic<bool> m_registryOpened = false;
    std::atomic<bool> m_dead = false;
    std::atomic<uint64_t> m_roundTrips = 0;
    std::atomic<uint64_t> m_writeGeneration = 0;
    std::atomic<bool> m_batchesRefused = false;
    uint32_t m_version = 0;              // set by the handshake
    std::atomic<bool> m_closing = false; // the destructor has begun

    std::mutex m_writeLock; // one frame at a time on the child's input

    mutable std::mutex m_lock;
    std::condition_variable m_replied;
    uint32_t m_nextId = 1;                // guarded by m_lock
    std::map<uint32_t, Reply*> m_waiting; // guarded by m_lock: callers by request id
    std::map<uint32_t, bool> m_answered;  // guarded by m_lock: replies delivered
    std::string m_deathReason;            // guarded by m_lock
    std::string m_errorText;              // guarded by m_lock: the tail of the child's stderr

    std::thread m_reader;
};

} // namespace platform::remote
