#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

// The kept part of a detached process's merged output: the first `limit`
// bytes, then the cut mark, and a count of the bytes dropped after it. The
// drain appends from its own thread and never waits for a reader, so a
// task never blocks on its output; a reader takes a copy at any time.
class TaskOutput {
public:
    static constexpr const char* CutMark = "\n[... output cut here ...]\n";

    explicit TaskOutput(size_t limit) : m_limit(limit) {}

    // The drain's side.
    void Append(const char* bytes, size_t size);
    void Close();

    // Called once, on the drain's thread, when every writer has gone (at
    // once when that has already happened). It must not block.
    void OnClosed(std::function<void()> closed);

    struct Snapshot {
        std::string kept; // ends with CutMark when cut
        uint64_t dropped = 0;
        bool cut = false;
        bool closed = false;
    };
    Snapshot Take() const;

private:
    const size_t m_limit;
    mutable std::mutex m_lock;
    std::string m_kept;               // guarded by m_lock
    uint64_t m_dropped = 0;           // guarded by m_lock
    bool m_cut = false;               // guarded by m_lock
    bool m_closed = false;            // guarded by m_lock
    std::function<void()> m_onClosed; // guarded by m_lock
};

} // namespace platform
