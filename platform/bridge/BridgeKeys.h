#pragma once

#include "platform/common/Status.h"
#include "platform/registry/RegistryBackend.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>
#include <memory>
#include <mutex>

namespace platform::bridge {

// The registry keys one bridge session has opened. The client names keys by
// handles this table gave out (0 is HKEY_LOCAL_MACHINE), never by the
// database's own ids, so it reaches only what it opened; whatever it leaves
// open is closed when the session ends.
class BridgeKeys {
public:
    static constexpr size_t MaxOpenKeys = 65536;

    ~BridgeKeys();

    // Opens this computer's registry as the account the bridge runs as;
    // once per session. AccessDenied when the database refuses the account.
    Status Connect();
    // The database's id of a handle: InvalidHandle for one this session did
    // not give out, or before Connect.
    Status Resolve(uint64_t handle, int64_t& id) const;
    // A new handle for an opened key, which the table now owns. Beyond
    // MaxOpenKeys open handles the key is closed again and the result is
    // OutOfMemory: a client that never closes cannot grow the bridge without
    // bound.
    Status Add(int64_t id, uint64_t& handle);
    // Forgets a handle and closes its key; false for an unknown one.
    bool Remove(uint64_t handle);

    RegistryBackend* Backend() const { return m_backend.get(); }
    size_t OpenCount() const;

    // The transaction that RegTransactionPart requests carry, open between
    // them. Used by the thread that serves the registry requests only.
    struct PartTransaction {
        bool open = false;
        std::vector<int64_t> made; // the key each write made (0: none)
        std::chrono::steady_clock::time_point began;
        std::chrono::steady_clock::time_point last; // the last part's arrival
    };
    PartTransaction& Parts() { return m_parts; }
    // Rolls the open part transaction back and closes the keys it made.
    void AbandonParts();
    // How long the open part transaction may wait for its next part (0:
    // none is open, -1: its time is up).
    int PartWaitMs() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<RegistryBackend> m_backend; // guarded by m_lock until set
    std::map<uint64_t, int64_t> m_keys;         // guarded by m_lock
    uint64_t m_next = 1;                        // guarded by m_lock
    PartTransaction m_parts;
};

} // namespace platform::bridge
