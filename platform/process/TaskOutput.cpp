/*
 * Collects one task's output under a mutex: Append fills the buffer up to the limit, Close marks
 * the end and runs the callback that OnClosed stored, and Take copies the state out at any moment.
 */
#include "platform/process/TaskOutput.h"

#include <cstring>
#include <utility>

namespace platform {

void TaskOutput::Append(const char* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(m_lock);
    // With a limit of 10 and 8 bytes kept, appending 5 keeps 2, adds the mark and counts 3 as
    // dropped.
    const size_t room = m_kept.size() < m_limit && !m_cut ? m_limit - m_kept.size() : 0;
    const size_t kept = size < room ? size : room;
    m_kept.append(bytes, kept);
    if (kept < size) {
        if (!m_cut) {
            m_kept.append(CutMark);
            m_cut = true;
        }
        m_dropped += size - kept;
    }
}

void TaskOutput::Close() {
    std::function<void()> closed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed) {
            return;
        }
        m_closed = true;
        closed = std::move(m_onClosed);
    }
    // Runs after the lock is released, so the callback may call Take without a deadlock.
    if (closed) {
        closed();
    }
}

void TaskOutput::OnClosed(std::function<void()> closed) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_closed) {
            m_onClosed = std::move(closed);
            return;
        }
    }
    closed();
}

TaskOutput::Snapshot TaskOutput::Take() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return Snapshot{m_kept, m_dropped, m_cut, m_closed};
}

} // namespace platform
