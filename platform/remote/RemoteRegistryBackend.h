#pragma once

#include "platform/registry/RegistryBackend.h"
#include "platform/remote/RemoteKeyCache.h"
#include "platform/remote/RemoteSession.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::remote {

// Another computer's registry through its bridge session. Key ids are the
// bridge's handles, valid for that session only: once it has died every
// operation is Unreachable, and the next Connect makes a new session.
//
// Reads cost a round trip each unless a batch answers them: an open brings
// the key's values when they are few and small, and an enumeration brings
// the names of the indexes that follow. A batch answers only while it is
// younger than the session's bound (remote_cache_ms) and no request of the
// session that could write has been sent since it was asked for; so
// without other writers every call returns what its own request would.
class RemoteRegistryBackend final : public RegistryBackend {
public:
    // HKEY_LOCAL_MACHINE of the computer: the bridge opens its registry as
    // the account it runs as (AccessDenied when the database refuses it).
    static Status Connect(const std::u16string& computer,
                          std::shared_ptr<RegistryBackend>& backend);

    explicit RemoteRegistryBackend(std::shared_ptr<RemoteSession> session)
        : m_session(std::move(session)), m_cache(m_session->CacheMs()) {}
    // Closes the keys it opened ahead that nobody took.
    ~RemoteRegistryBackend() override;
    RemoteRegistryBackend(const RemoteRegistryBackend&) = delete;
    RemoteRegistryBackend& operator=(const RemoteRegistryBackend&) = delete;

    Status OpenKey(int64_t parent, const std::u16string& path, int64_t& key) override;
    Status CreateKey(int64_t parent, const std::u16string& path, const std::u16string& keyClass,
                     int64_t& key, bool& created) override;
    void CloseKey(int64_t key) override;
    Status EnumKey(int64_t key, uint32_t index, uint32_t& cursorIndex, std::u16string& cursorName,
                   std::u16string& name) override;
    Status EnumValue(int64_t key, uint32_t index, uint32_t& cursorIndex, int64_t& cursorId,
                     std::u16string& name) override;
    Status QueryValue(int64_t key, const std::u16string& name, ValueType& type,
                      std::vector<uint8_t>& data) override;
    Status SetValue(int64_t key, const std::u16string& name, ValueType type,
                    const std::vector<uint8_t>& data) override;
    Status DeleteValue(int64_t key, const std::u16string& name) override;
    Status DeleteKey(int64_t key, const std::u16string& name, bool tree) override;
    // A scope's writes queue here and go as one RegTransaction at its commit
    // (NotSupported from a bridge older than version 3). A key created in
    // the scope has a negative id, which only the scope's writes accept.
    Status BeginTransaction() override;
    Status CommitTransaction() override;
    void RollbackTransaction() override;
    // The sections as one transaction (one RegTransaction, or parts of one
    // against a bridge of version 5), so the far side applies all or none;
    // NotSupported from a bridge that cannot take them so (older than
    // version 4, or refusing the kind), MoreData when they are more than one
    // request of an older bridge carries; CallFailed when the commit was
    // sent and its answer lost. Never sent one by one.
    Status Apply(int64_t key, const std::vector<RegSectionEdit>& sections) override;
    // One request each against a bridge of version 3; otherwise, or when the
    // far side cannot answer in one reply, made of the single calls.
    Status QueryValues(int64_t key, std::vector<RegValue>& values) override;
    Status ScanTree(int64_t key, uint32_t maxDepth, size_t maxBytes,
                    std::vector<RegTreeKey>& keys) override;
    Status QueryValueName(int64_t key, const std::u16string& name, std::u16string& stored) override;
    // A scan of depth 1 that a subtree read whole answers hands its keys
    // over as the subtree holds them, without copies.
    Status ScanTree(int64_t key, uint32_t maxDepth,
                    const std::function<void(const RegTreeKey&)>& visit) override;

    // What a subtree read whole may take at most, names and data.
    static constexpr uint32_t TreeBytes = 256 * 1024;

    // What a read-ahead at open asks for at most.
    static constexpr uint32_t ReadAheadValues = 64;
    static constexpr uint32_t ReadAheadBytes = 16 * 1024;

    // The open handles that hold batches (for tests).
    size_t CachedHandleCount() const { return m_cache.HandleCount(); }

private:
    Status Call(Request& request, Reply& reply);
    // A batched request: false when the far side refused it (the caller then
    // sends the single request), else true with `status` set.
    bool CallBatch(Request& request, Reply& reply, Status& status);
    bool UseBatches() const;
    // Sends a bulk read; false when the far side cannot answer it so (the
    // caller then makes it of single calls), else true with `status` set.
    bool CallBulk(Request& request, Reply& reply, Status& status);
    RemoteKeyCache::Stamp Now() const;
    // A cached answer, unless the session has died since.
    Status FromCache(Status status);
    // An open answered by a RegOpenKeys of the name and the ones after it in
    // the parent's enumeration batch: false when it cannot answer (the
    // caller then opens the key itself), else true with `status` set.
    bool OpenAhead(int64_t parent, const std::u16string& path, const RemoteKeyCache::Stamp& now,
                   int64_t& key, Status& status);
    void PostClose(int64_t key);
    // Waits while another thread's scope is open; whether this thread's is.
    bool InOwnScope();
    // Adds a write to the scope; `made` receives the id of a created key.
    Status Queue(int64_t key, WireWrite write, int64_t* made = nullptr);
    void EndScope();
    // A transaction's writes: one RegTransaction when they fit one
    // request, else parts (version 5). A commit whose answer was lost is
    // CallFailed.
    Status SendWrites(std::vector<WireWrite>& writes);
    Status SendCommit(Request& request, Reply& reply);
    static bool FitsOneRequest(const std::vector<WireWrite>& writes);
    // A scope's writes as single requests, for a bridge that refuses them
    // as one.
    Status WriteOneByOne(const std::vector<WireWrite>& writes);

    // Keys opened from a subtree the session read whole (RemoteTreeCache)
    // have ids of their own from FirstVirtualKey on (far handles are below
    // it, keys a scope made below 0): their reads are answered from it while
    // it is current, and the first call it cannot answer opens the key on
    // the far side.
    static constexpr int64_t FirstVirtualKey = int64_t(1) << 62;
    struct VirtualKey {
        std::u16string path; // below HKEY_LOCAL_MACHINE
        int64_t real = 0;    // the far side's handle, once opened
    };
    bool UseTrees() const;
    // The path below HKEY_LOCAL_MACHINE of a key, when known.
    bool PathOf(int64_t key, std::u16string& path);
    // The current subtree node of a key, when one holds it.
    bool FromTree(int64_t key, std::shared_ptr<const RemoteTreeCache::Tree>& tree,
                  const RemoteTreeCache::Node*& node);
    // The far side's handle for a key (opening a virtual key there).
    Status Real(int64_t key, int64_t& real);
    // Reads the subtree of the key whole into the session's cache, unless it
    // was too large of late; true when a current subtree now holds it.
    bool ReadTree(int64_t key);
    Status OpenReal(int64_t parent, const std::u16string& path, int64_t& key);
    Status ScanNode(const RemoteTreeCache::Tree& tree, const std::u16string& upper,
                    const std::u16string& prefix, uint32_t depth, uint32_t maxDepth,
                    size_t& bytesLeft, std::vector<RegTreeKey>& keys);

    std::shared_ptr<RemoteSession> m_session;
    RemoteKeyCache m_cache;
    std::mutex m_scopeLock;                    // guards the scope's fields below
    std::condition_variable m_scopeEnded;      // a scope ended
    bool m_scope = false;                      // a RegistryTransaction is open
    std::thread::id m_scopeOwner;              // the thread whose scope it is
    Status m_scopeFailure = Status::Success;   // why the scope can only roll back
    std::vector<WireWrite> m_writes;           // the scope's writes so far
    std::vector<int64_t> m_closeAfterScope;    // keys closed while it was open
    std::mutex m_keysLock;                     // guards the two maps and the counter
    std::map<int64_t, VirtualKey> m_virtual;   // by id (below 0)
    std::map<int64_t, std::u16string> m_paths; // far handles opened from the hive: their paths
    int64_t m_nextVirtual = FirstVirtualKey;
};

} // namespace platform::remote
