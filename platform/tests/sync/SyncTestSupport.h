#pragma once

#include "platform/sync/Sync.h"

#include <chrono>
#include <memory>
#include <thread>

namespace synctest {

// Long enough for a running worker to make many rounds of progress; a frozen
// one makes none however long we look.
constexpr int SettleMs = 100;
// Generous: only a broken implementation comes near it.
constexpr uint32_t PromptlyMs = 5000;

inline void Pause(int ms = SettleMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls until `done` holds or the time is up, for observing another thread.
template <class Predicate> bool Eventually(Predicate done, int timeoutMs = PromptlyMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool Ends(platform::Thread& thread, uint32_t timeoutMs = PromptlyMs) {
    return platform::WaitForObject(thread, timeoutMs).status == platform::WaitStatus::Signalled;
}

// Ends a test's worker whatever happened to the test, so no thread of one
// test runs into the next.
class WorkerGuard {
public:
    explicit WorkerGuard(std::shared_ptr<platform::Thread> thread) : m_thread(std::move(thread)) {}
    ~WorkerGuard() {
        if (m_thread) {
            m_thread->Terminate(0xDEAD);
            Ends(*m_thread);
        }
    }
    WorkerGuard(const WorkerGuard&) = delete;
    WorkerGuard& operator=(const WorkerGuard&) = delete;

private:
    std::shared_ptr<platform::Thread> m_thread;
};

} // namespace synctest
