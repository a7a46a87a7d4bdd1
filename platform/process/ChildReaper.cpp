#include "platform/process/ChildReaper.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Ended children whose status nobody has asked for yet; beyond this many the
// oldest are dropped, so a service that never waits does not grow.
constexpr size_t kMaxEndedRecords = 256;

int OpenPidFd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

namespace {

// The reaper of this process. Never destroyed: its thread may outlive
// static destruction. A child made by fork() without exec has none of the
// parent's threads, so it starts a reaper of its own when it needs one; the
// parent's is left untouched, its lock possibly held by a thread that does
// not exist in the child.
ChildReaper* g_reaper = nullptr;
alignas(std::mutex) unsigned char g_creationLockStorage[sizeof(std::mutex)];
std::mutex* g_creationLock = new (g_creationLockStorage) std::mutex();

// Runs in every child of fork(), the layer's own included: plain stores only.
void ForgetReaperAfterFork() {
    g_creationLock = new (g_creationLockStorage) std::mutex();
    g_reaper = nullptr;
}

} // namespace

ChildReaper& ChildReaper::Instance() {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetReaperAfterFork) == 0;
    (void)registered;
    std::lock_guard<std::mutex> lock(*g_creationLock);
    if (g_reaper == nullptr) {
        g_reaper = new ChildReaper();
    }
    return *g_reaper;
}

ChildReaper::ChildReaper() {
    m_epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd >= 0) {
        std::thread([this] { Run(); }).detach();
    }
}

int ChildReaper::ExitStatusOf(pid_t pid, int& signal) {
    signal = 0;
    siginfo_t info{};
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Someone else collected it, or SIGCHLD is ignored: the status is lost.
        return -1;
    }
    if (info.si_code == CLD_EXITED) {
        return info.si_status;
    }
    signal = info.si_status;
    return 128 + info.si_status;
}

void ChildReaper::Adopt(pid_t pid) {
    // A pidfd can be opened while the child is a zombie, since nobody but
    // this reaper collects it.
    int pidfd = m_epollFd >= 0 ? OpenPidFd(pid) : -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Child child;
        child.pidfd = pidfd;
        m_children[pid] = child;
    }
    // Registered once the record exists, so that the reaper finds it. The
    // set is kept by the kernel: a thousand children running at once cost
    // the reaper nothing until they end.
    if (pidfd >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = (static_cast<uint64_t>(static_cast<uint32_t>(pid)) << 32) |
                         static_cast<uint32_t>(pidfd);
        if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, pidfd, &event) != 0) {
            close(pidfd);
            pidfd = -1;
            std::lock_guard<std::mutex> lock(m_lock);
            m_children[pid].pidfd = -1;
        }
    }
    if (pidfd < 0) {
        // Without pidfds (an old kernel) a thread of its own waits for this child.
        std::thread([this, pid] {
            int signal = 0;
            const int status = ExitStatusOf(pid, signal);
            Record(pid, status, signal);
        }).detach();
        return;
    }
}

void ChildReaper::Record(pid_t pid, int exitStatus, int signal) {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto it = m_children.find(pid);
    if (it == m_children.end()) {
        return;
    }
    if (it->second.watcher) {
        std::function<void(int, int)> watcher = std::move(it->second.watcher);
        m_children.erase(it);
        lock.unlock();
        watcher(signal != 0 ? -1 : exitStatus, signal);
        return;
    }
    if (it->second.forgotten) {
        m_children.erase(it);
        return;
    }
    it->second.pidfd = -1;
    it->second.ended = true;
    it->second.exitStatus = exitStatus;
    it->second.signal = signal;
    it->second.endOrder = ++m_endCount;
    DropOldRecords();
    m_ended.notify_all();
}

void ChildReaper::DropOldRecords() {
    size_t ended = 0;
    for (const auto& [pid, child] : m_children) {
        ended += child.ended ? 1 : 0;
    }
    while (ended > kMaxEndedRecords) {
        auto oldest = m_children.end();
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            if (it->second.ended &&
                (oldest == m_children.end() || it->second.endOrder < oldest->second.endOrder)) {
                oldest = it;
            }
        }
        m_children.erase(oldest);
        --ended;
    }
}

void ChildReaper::Run() {
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(m_epollFd, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            const pid_t pid = static_cast<pid_t>(events[i].data.u64 >> 32);
            const int pidfd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
            // Only this thread closes pidfds, so the ones registered stay
            // valid until here.
            int signal = 0;
            const int status = ExitStatusOf(pid, signal);
            epoll_ctl(m_epollFd, EPOLL_CTL_DEL, pidfd, nullptr);
            close(pidfd);
            Record(pid, status, signal);
        }
    }
}

Status ChildReaper::Wait(pid_t pid, uint32_t timeoutMs, int& exitStatus) {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto ended = [&] {
        const auto it = m_children.find(pid);
        return it == m_children.end() || it->second.ended;
    };
    if (timeoutMs == 0xFFFFFFFF) {
        m_ended.wait(lock, ended);
    } else if (!m_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) {
        return Fail(Status::Timeout);
    }
    const auto it = m_children.find(pid);
    if (it == m_children.end()) {
        return Fail(Status::NotFound);
    }
    const int status = it->second.exitStatus;
    m_children.erase(it);
    if (status < 0) {
        return Fail(Status::Failed);
    }
    exitStatus = status;
    return Status::Success;
}

void ChildReaper::Forget(pid_t pid) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_children.find(pid);
    if (it == m_children.end()) {
        return;
    }
    if (it->second.ended) {
        m_children.erase(it);
    } else {
        it->second.forgotten = true;
    }
}

Status ChildReaper::Watch(pid_t pid, std::function<void(int exitCode, int signal)> ended) {
    std::unique_lock<std::mutex> lock(m_lock);
    const auto it = m_children.find(pid);
    if (it == m_children.end()) {
        return Fail(Status::NotFound);
    }
    if (!it->second.ended) {
        it->second.watcher = std::move(ended);
        return Status::Success;
    }
    const int status = it->second.exitStatus;
    const int signal = it->second.signal;
    m_children.erase(it);
    lock.unlock();
    ended(signal != 0 || status < 0 ? -1 : status, signal);
    return Status::Success;
}

} // namespace platform
