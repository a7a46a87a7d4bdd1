#include "platform/process/ChildReaper.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([this] { Run(); }).detach();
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
    const int pidfd = m_wakeFd >= 0 ? OpenPidFd(pid) : -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Child child;
        child.pidfd = pidfd;
        m_children[pid] = child;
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
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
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
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    while (true) {
        fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        pids.assign(1, 0);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [pid, child] : m_children) {
                if (!child.ended && child.pidfd >= 0) {
                    fds.push_back(pollfd{child.pidfd, POLLIN, 0});
                    pids.push_back(pid);
                }
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue; // EINTR; the set is rebuilt
        }
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(m_wakeFd, &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            // Only this thread closes pidfds, so the ones polled stay valid
            // until here.
            int signal = 0;
            const int status = ExitStatusOf(pids[i], signal);
            close(fds[i].fd);
            Record(pids[i], status, signal);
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
