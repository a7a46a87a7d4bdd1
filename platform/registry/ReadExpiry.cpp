#include "platform/registry/ReadExpiry.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// How soon the thread asks again when the database was in use.
constexpr auto kRetryDelay = std::chrono::milliseconds(1);

std::atomic<unsigned> g_forkGeneration{0};
std::mutex g_forkGate;
std::once_flag g_forkHandlers;

void RegisterForkHandlers() {
    std::call_once(g_forkHandlers, [] {
        pthread_atfork([] { g_forkGate.lock(); }, [] { g_forkGate.unlock(); },
                       [] {
                           g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
                           g_forkGate.unlock();
                       });
    });
}

} // namespace

unsigned ReadExpiry::ForkGeneration() {
    RegisterForkHandlers();
    return g_forkGeneration.load(std::memory_order_relaxed);
}

std::mutex& ReadExpiry::ForkGate() {
    RegisterForkHandlers();
    return g_forkGate;
}

std::shared_ptr<ReadExpiry> ReadExpiry::Start(ExpireFunction expire) {
    RegisterForkHandlers();
    auto expiry = std::make_shared<ReadExpiry>(std::move(expire));
    // The thread takes no signals: a program that waits for them in one
    // thread (signalfd, sigwait) blocks them in all of its own, and a signal
    // sent to this one would otherwise end the process.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        std::thread(Run, expiry).detach();
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started ? expiry : nullptr;
}

void ReadExpiry::Arm(Clock::time_point deadline) {
    std::lock_guard lock(m_mutex);
    m_deadline = deadline;
    m_armed = true;
    // A thread waiting for an earlier deadline wakes by itself and sees this one.
    if (m_idle) {
        m_wake.notify_one();
    }
}

void ReadExpiry::Disarm() {
    std::lock_guard lock(m_mutex);
    m_armed = false;
}

void ReadExpiry::Stop() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_one();
}

void ReadExpiry::Run(std::shared_ptr<ReadExpiry> self) {
    std::unique_lock lock(self->m_mutex);
    while (!self->m_stopping) {
        if (!self->m_armed) {
            self->m_idle = true;
            self->m_wake.wait(lock);
            self->m_idle = false;
            continue;
        }
        const Clock::time_point deadline = self->m_deadline;
        if (Clock::now() < deadline) {
            self->m_wake.wait_until(lock, deadline);
            continue;
        }
        // The owner's lock comes before ours, so ours is not held while it acts.
        lock.unlock();
        bool done = false;
        {
            std::lock_guard gate(g_forkGate);
            done = self->m_expire();
        }
        lock.lock();
        if (self->m_armed && self->m_deadline == deadline) {
            if (done) {
                // Nothing was left to end (the owner is gone, or ended it without saying).
                self->m_armed = false;
            } else {
                self->m_wake.wait_for(lock, kRetryDelay);
            }
        }
    }
}

} // namespace platform
