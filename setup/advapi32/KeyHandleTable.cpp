#include "setup/advapi32/KeyHandleTable.h"

KeyHandleTable& KeyHandleTable::Instance() {
    // Never destroyed: a caller may close its keys from its own static
    // destructors.
    static KeyHandleTable* table = new KeyHandleTable;
    return *table;
}

uintptr_t KeyHandleTable::Add(platform::RegistryKey key) {
    std::lock_guard lock(m_mutex);
    const uintptr_t handle = m_next;
    m_next += 4;
    m_keys.emplace(handle, std::move(key));
    return handle;
}

bool KeyHandleTable::Remove(uintptr_t handle) {
    if (handle == LocalMachine) {
        return true;
    }
    std::lock_guard lock(m_mutex);
    return m_keys.erase(handle) == 1;
}
