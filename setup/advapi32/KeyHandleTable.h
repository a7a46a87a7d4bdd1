#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <map>
#include <mutex>

// The open keys behind the library's opaque key handles. A handle is a
// number the table gave out, never an address, so a stale or made-up handle
// is refused instead of followed. HKEY_LOCAL_MACHINE is predefined: it
// connects afresh on each use and closing it does nothing.
class KeyHandleTable {
public:
    static constexpr uintptr_t LocalMachine = 0x80000002;

    static KeyHandleTable& Instance();

    // Runs `operation` on the key of a handle, with the table locked (the
    // operation must not call the table). InvalidHandle for a handle that is
    // not open; Unreachable when the local registry cannot be opened.
    template <typename Operation> platform::Status With(uintptr_t handle, Operation operation) {
        if (handle == LocalMachine) {
            platform::RegistryKey hive;
            const platform::Status s = platform::RegistryKey::Connect(u"", hive);
            return platform::Succeeded(s) ? operation(hive) : s;
        }
        std::lock_guard lock(m_mutex);
        const auto found = m_keys.find(handle);
        return found != m_keys.end() ? operation(found->second) : platform::Status::InvalidHandle;
    }

    uintptr_t Add(platform::RegistryKey key);
    bool Remove(uintptr_t handle);

private:
    std::mutex m_mutex;
    std::map<uintptr_t, platform::RegistryKey> m_keys; // guarded by m_mutex
    uintptr_t m_next = 0x1000;                         // guarded by m_mutex
};
