#pragma once

#include "platform/common/Status.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace platform {

// Collects every child process the layer starts, so that a child nobody
// waits for leaves no zombie. One thread watches a pidfd per child and
// reaps exactly those pids, so other code's waitpid for its own children is
// not disturbed. The exit status stays on record for a later wait; the
// records of ended children that nobody asked for are dropped oldest first.
class ChildReaper {
public:
    static ChildReaper& Instance();

    // Takes over a child that fork() has just returned; from now on the
    // reaper collects it.
    void Adopt(pid_t pid);
    // The child's exit status (128 + signal for a child killed by a signal)
    // once it has ended; the record is then gone. Timeout while it runs
    // after timeoutMs (0xFFFFFFFF waits for ever); NotFound for a pid the
    // layer does not know (or whose record was dropped).
    Status Wait(pid_t pid, uint32_t timeoutMs, int& exitStatus);
    // Drops the record of a child whose status nobody will ask for.
    void Forget(pid_t pid);
    // Calls `ended` once with the child's exit status (-1 when killed by a
    // signal or lost) and the signal that ended it (0 none), on the reaper's
    // thread when it ends, or at once when it has ended already; the record
    // is then gone. It must not block. NotFound for an unknown pid.
    Status Watch(pid_t pid, std::function<void(int exitCode, int signal)> ended);

private:
    ChildReaper();
    void Run();
    void Record(pid_t pid, int exitStatus, int signal);
    void DropOldRecords();
    static int ExitStatusOf(pid_t pid, int& signal);

    struct Child {
        int pidfd = -1; // -1 once the child is collected
        bool ended = false;
        int exitStatus = -1;                   // valid once ended
        int signal = 0;                        // valid once ended: the signal that ended it
        std::function<void(int, int)> watcher; // called when it ends
        bool forgotten = false;                // nobody will ask: drop when it ends
        uint64_t endOrder = 0;                 // when it ended, for dropping old records
    };

    std::mutex m_lock;
    std::condition_variable m_ended;
    std::map<pid_t, Child> m_children; // guarded by m_lock
    uint64_t m_endCount = 0;           // guarded by m_lock
    int m_epollFd = -1;                // the pidfds of the children still running
};

} // namespace platform
