#include "platform/process/ChildLaunch.h"

#include "platform/process/ChildReaper.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kHighNice = -10;

// What the child writes back when it cannot run its program.
struct ChildFailure {
    int error;
    int group; // 1: it could not enter its control group
};

[[noreturn]] void FailInChild(int pipeFd, int error, int group = 0) {
    const ChildFailure failure{error, group};
    [[maybe_unused]] ssize_t n = write(pipeFd, &failure, sizeof failure);
    _exit(127);
}

// The program starts with the signal handling a fresh process has: the
// service may block or ignore signals that its tasks must still receive.
// The handlers go first: until then every signal stays blocked, since a
// handler of the service run in the child would run in the service's memory.
void ResetSignals() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            sigaction(sig, &plain, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Real time falls back to high when the system refuses it, as the platform
// quietly does for callers without the privilege; the other classes take
// what the system allows.
void ApplyScheduling(Scheduling scheduling) {
    sched_param zero{};
    zero.sched_priority = 0;
    switch (scheduling) {
    case Scheduling::Realtime: {
        sched_param realtime{};
        realtime.sched_priority = 1;
        setpriority(PRIO_PROCESS, 0, 0);
        if (sched_setscheduler(0, SCHED_RR, &realtime) != 0) {
            sched_setscheduler(0, SCHED_OTHER, &zero);
            setpriority(PRIO_PROCESS, 0, kHighNice);
        }
        break;
    }
    case Scheduling::High:
        sched_setscheduler(0, SCHED_OTHER, &zero);
        setpriority(PRIO_PROCESS, 0, kHighNice);
        break;
    case Scheduling::Normal:
        sched_setscheduler(0, SCHED_OTHER, &zero);
        setpriority(PRIO_PROCESS, 0, 0);
        break;
    case Scheduling::Idle:
        setpriority(PRIO_PROCESS, 0, 0);
        sched_setscheduler(0, SCHED_IDLE, &zero);
        break;
    }
}

void CloseHandlesAbove(int lowest, int keep) {
    // Marking them close-on-exec keeps the failure pipe usable until exec.
    if (syscall(SYS_close_range, lowest, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    const long max = sysconf(_SC_OPEN_MAX);
    for (int fd = lowest; fd < (max > 0 ? max : 1024); ++fd) {
        if (fd != keep) {
            close(fd);
        }
    }
}

// dup2 onto itself would keep the close-on-exec flag.
bool Redirect(int from, int to) {
    if (from == to) {
        return fcntl(to, F_SETFD, 0) == 0;
    }
    return dup2(from, to) >= 0;
}

// Runs in the child until exec(), in the service's memory: system calls
// only, and the account changes as the kernel's own calls, which change
// this process alone (the C library's would change every thread of the
// service it believes it is).
[[noreturn]] void RunChild(const LaunchPlan& plan, int failFd, char* const argv[],
                           char* const envp[]) {
    ResetSignals();
    // First, so that nothing the task does is ever outside its group.
    if (plan.groupProcsFd >= 0 && write(plan.groupProcsFd, "0", 1) != 1) {
        FailInChild(failFd, errno, 1);
    }
    if (plan.hidden && setsid() < 0) {
        FailInChild(failFd, errno);
    }
    // A group of its own, so that the whole task can be ended at once.
    if (!plan.hidden && plan.ownGroup && setpgid(0, 0) < 0) {
        FailInChild(failFd, errno);
    }
    // Output first: a starter without standard streams may have handed
    // descriptor 0, which /dev/null then replaces.
    if (plan.outputFd >= 0) {
        if (!Redirect(plan.outputFd, STDOUT_FILENO) || !Redirect(plan.outputFd, STDERR_FILENO)) {
            FailInChild(failFd, errno);
        }
    }
    if (plan.hidden || plan.nullInput) {
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, STDIN_FILENO) < 0) {
            FailInChild(failFd, errno);
        }
        if (null != STDIN_FILENO) {
            close(null);
        }
    }
    if (plan.closeHandles) {
        CloseHandlesAbove(STDERR_FILENO + 1, failFd);
    }
    // Before the account changes: only the service's account may raise priority.
    ApplyScheduling(plan.scheduling);
    if (plan.switchAccount) {
        if (syscall(SYS_setgroups, plan.groups.size(), plan.groups.data()) != 0 ||
            syscall(SYS_setgid, plan.gid) != 0 || syscall(SYS_setuid, plan.uid) != 0) {
            FailInChild(failFd, errno);
        }
        // A dropped account must not be able to take root back.
        if (plan.uid != 0 && syscall(SYS_setuid, 0) == 0) {
            FailInChild(failFd, EPERM);
        }
    }
    // As the new account, so that its own rights decide; a home that is
    // gone or closed to it still lets the task run.
    if (!plan.workingDirectory.empty() && chdir(plan.workingDirectory.c_str()) != 0 &&
        chdir("/") != 0) {
        FailInChild(failFd, errno);
    }
    if (plan.fileMask >= 0) {
        umask(static_cast<mode_t>(plan.fileMask));
    }
    execve(argv[0], argv, envp);
    FailInChild(failFd, errno);
}

// What the child needs, on the stack of the thread that waits for it.
struct ChildStart {
    const LaunchPlan* plan;
    int failFd;
    int unusedFd; // the pipe's end that stays with the parent
    char* const* argv;
    char* const* envp;
};

int ChildMain(void* argument) {
    const auto* start = static_cast<const ChildStart*>(argument);
    close(start->unusedFd);
    RunChild(*start->plan, start->failFd, start->argv, start->envp);
}

// The child's own stack until it execs; what RunChild needs is small.
constexpr size_t kChildStackBytes = 256 * 1024;

// One child stack per launching thread, kept for its next launch: the
// thread waits while its child uses it (CLONE_VFORK), so two children never
// share one. Mapping and unmapping a stack per child made every other
// thread of the service drop its address mappings at each unmap.
class ChildStack {
public:
    ~ChildStack() {
        if (m_base != nullptr) {
            munmap(m_base, kChildStackBytes);
        }
    }
    // The top of the stack (it grows down), or null when none can be mapped.
    char* Top() {
        if (m_base == nullptr) {
            void* base = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
            if (base == MAP_FAILED) {
                return nullptr;
            }
            m_base = base;
        }
        return static_cast<char*>(m_base) + kChildStackBytes;
    }

private:
    void* m_base = nullptr;
};

thread_local ChildStack t_childStack;

Status StatusFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return Status::NotFound;
    case EACCES:
    case EPERM:
        return Status::AccessDenied;
    case ENOMEM:
    case EAGAIN:
        return Status::OutOfMemory;
    case E2BIG:
        return Status::InvalidParameter;
    default:
        return Status::Failed;
    }
}

} // namespace

Status ChildLaunch::Start(const LaunchPlan& plan, pid_t& pid, int* groupError) {
    if (groupError != nullptr) {
        *groupError = 0;
    }
    std::vector<char*> argv = {const_cast<char*>(plan.shell.c_str()), const_cast<char*>("-c"),
                               const_cast<char*>(plan.commandLine.c_str()), nullptr};
    std::vector<char*> envp;
    envp.reserve(plan.environment.size() + 1);
    for (const auto& variable : plan.environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);

    int failPipe[2];
    if (pipe2(failPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Fail(StatusFromErrno(errno));
    }
    // A process without standard streams may get descriptor 0 to 2 here, which
    // the child's own stdin would then replace.
    for (int& fd : failPipe) {
        if (fd <= STDERR_FILENO) {
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(fd);
            fd = moved;
        }
    }
    if (failPipe[0] < 0 || failPipe[1] < 0) {
        close(failPipe[0]);
        close(failPipe[1]);
        return Fail(Status::Failed);
    }
    // The child shares this process's memory and runs on a stack of its own
    // while this thread waits, until its exec (CLONE_VFORK). A fork() of the
    // whole multi-threaded service copied its page tables for every task
    // and made the other threads' processors drop their address mappings.
    char* stack = t_childStack.Top();
    if (stack == nullptr) {
        close(failPipe[0]);
        close(failPipe[1]);
        return Fail(Status::OutOfMemory);
    }
    // No handler of this process may run in the child before it has put
    // back the default ones.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    ChildStart start{&plan, failPipe[1], failPipe[0], argv.data(), envp.data()};
    const pid_t child = clone(ChildMain, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) {
        close(failPipe[0]);
        close(failPipe[1]);
        return Fail(StatusFromErrno(cloneError));
    }
    close(failPipe[1]);
    ChildReaper::Instance().Adopt(child);

    // This thread goes on when the child has given up the shared memory:
    // either its exec has passed the point where it could still fail, or
    // it has written its failure and ended. So what the pipe holds now
    // decides, without waiting for the exec to close the pipe as well.
    ChildFailure failure{};
    ssize_t got;
    do {
        got = read(failPipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(failPipe[0]);
    if (got > 0) {
        ChildReaper::Instance().Forget(child);
        if (groupError != nullptr && got == sizeof failure && failure.group != 0) {
            *groupError = failure.error;
        }
        return Fail(got == sizeof failure ? StatusFromErrno(failure.error) : Status::Failed);
    }
    pid = child;
    return Status::Success;
}

} // namespace platform
