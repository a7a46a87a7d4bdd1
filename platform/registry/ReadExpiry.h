#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A thread that ends a read transaction held open between calls once it is
// older than its deadline, so that a handle left open never pins an old
// snapshot of the database or holds back its checkpoints.
//
// The thread takes no signals (a program may wait for them in a thread of
// its own). It is detached and owns a reference to this object, so nothing
// ever waits for it: a child of fork() has no such thread, and must neither
// join nor lock anything of it. Such a child sees a new ForkGeneration() and
// starts an expiry of its own; the parent's object is then never freed in
// the child, which is what keeps the child from touching its locks.
class ReadExpiry {
public:
    using Clock = std::chrono::steady_clock;

    // Called on the thread once the deadline has passed, with ForkGate()
    // held. Returns false when it could not act now (the database is in
    // use); it is then asked again shortly.
    using ExpireFunction = std::function<bool()>;

    // Starts the thread; null when no thread can be made.
    static std::shared_ptr<ReadExpiry> Start(ExpireFunction expire);

    // Counts the forks of this process: a child gets a number of its own.
    static unsigned ForkGeneration();
    // Held by the thread while it acts and by fork(), so that a child never
    // inherits the database's lock from the thread. Registered once, by the
    // first call of either.
    static std::mutex& ForkGate();

    // Sets the deadline of the transaction held now (deadlines only grow).
    void Arm(Clock::time_point deadline);
    // The transaction ended by itself: nothing to do until armed again.
    void Disarm();
    // Lets the thread end; called once, by the owner.
    void Stop();

    explicit ReadExpiry(ExpireFunction expire) : m_expire(std::move(expire)) {}

private:
    static void Run(std::shared_ptr<ReadExpiry> self);

    ExpireFunction m_expire;        // set once, before the thread starts
    std::mutex m_mutex;             // guards the fields below
    std::condition_variable m_wake; // signalled when armed while idle, and on Stop
    Clock::time_point m_deadline;   // when the held transaction must end
    bool m_armed = false;           // a transaction is held and has a deadline
    bool m_idle = false;            // the thread waits without a deadline
    bool m_stopping = false;        // the owner is gone
};

} // namespace platform
