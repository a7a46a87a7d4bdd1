#include "platform/bridge/BridgeKeys.h"

#include "platform/remote/BridgeProtocol.h"

#include <algorithm>

namespace platform::bridge {

BridgeKeys::~BridgeKeys() {
    // A session that ends inside a transaction takes none of it.
    AbandonParts();
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [handle, id] : m_keys) {
        m_backend->CloseKey(id);
    }
    m_keys.clear();
}

Status BridgeKeys::Connect() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_backend) {
        return Status::Success;
    }
    std::shared_ptr<RegistryBackend> backend;
    const Status s = OpenLocalRegistry(backend);
    if (Succeeded(s)) {
        m_backend = std::move(backend);
    }
    return s;
}

Status BridgeKeys::Resolve(uint64_t handle, int64_t& id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_backend) {
        return Status::InvalidHandle;
    }
    // Handle 0 needs no table entry and cannot clash, since given handles start at 1.
    if (handle == 0) {
        id = 0;
        return Status::Success;
    }
    const auto found = m_keys.find(handle);
    if (found == m_keys.end()) {
        return Status::InvalidHandle;
    }
    id = found->second;
    return Status::Success;
}

Status BridgeKeys::Add(int64_t id, uint64_t& handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_keys.size() >= MaxOpenKeys) {
        // The table takes the key over even on failure, so the caller must not close it.
        m_backend->CloseKey(id);
        return Status::OutOfMemory;
    }
    // Numbers are not reused, so a closed handle cannot come to mean another key.
    handle = m_next++;
    m_keys[handle] = id;
    return Status::Success;
}

bool BridgeKeys::Remove(uint64_t handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_keys.find(handle);
    if (found == m_keys.end()) {
        return false;
    }
    m_backend->CloseKey(found->second);
    m_keys.erase(found);
    return true;
}

void BridgeKeys::AbandonParts() {
    if (!m_parts.open) {
        return;
    }
    m_backend->RollbackTransaction();
    for (int64_t key : m_parts.made) {
        if (key != 0) {
            m_backend->CloseKey(key);
        }
    }
    m_parts = PartTransaction();
}

int BridgeKeys::PartWaitMs() const {
    if (!m_parts.open) {
        return 0;
    }
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto until = std::min(m_parts.last + milliseconds(remote::PartIdleMs),
                                m_parts.began + milliseconds(remote::PartLifetimeMs));
    const auto left = duration_cast<milliseconds>(until - now).count();
    return left <= 0 ? -1 : static_cast<int>(left);
}

size_t BridgeKeys::OpenCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_keys.size();
}

} // namespace platform::bridge
