#include "platform/process/HelperProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <pthread.h>

extern char** environ;

namespace platform {

namespace {

constexpr size_t kKeptError = 4096;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    void Close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

bool MakePipe(Descriptor& read, Descriptor& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    read.Reset(fds[0]);
    write.Reset(fds[1]);
    return true;
}

// A helper that stops reading its input must not end this process: the
// write's SIGPIPE is held back on this thread and dropped afterwards.
class PipeSignalBlock {
public:
    PipeSignalBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
    }
    ~PipeSignalBlock() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec zero{};
        while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t m_old;
};

// Waits for the child until `deadline`; false when it is still running.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::usleep(2000);
    }
}

} // namespace

Status RunHelperProgram(const std::vector<std::string>& argv, const std::string& input,
                        std::chrono::milliseconds limit, HelperResult& result) {
    result = HelperResult();
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return Status::InvalidParameter;
    }
    PipeSignalBlock pipeSignal;
    Descriptor inRead, inWrite, errRead, errWrite;
    if (!MakePipe(inRead, inWrite) || !MakePipe(errRead, errWrite)) {
        return Status::Failed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
    // Its own process group, so the time limit ends whatever it started.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_USEVFORK);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(),
                                      environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    inRead.Close();
    errWrite.Close();
    if (spawned != 0) {
        return Status::NotFound;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ::fcntl(inWrite.Get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.Get(), F_SETFL, O_NONBLOCK);
    size_t written = 0;
    if (input.empty()) {
        inWrite.Close();
    }
    bool errOpen = true;
    while (errOpen || inWrite.Get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (errOpen) {
            fds[count++] = {errRead.Get(), POLLIN, 0};
        }
        if (inWrite.Get() >= 0) {
            fds[count++] = {inWrite.Get(), POLLOUT, 0};
        }
        const int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            if (fds[i].fd == errRead.Get() && fds[i].revents != 0) {
                char buffer[1024];
                const ssize_t got = ::read(errRead.Get(), buffer, sizeof buffer);
                if (got > 0) {
                    const size_t room = kKeptError - std::min(kKeptError, result.errorOutput.size());
                    result.errorOutput.append(buffer, std::min(room, static_cast<size_t>(got)));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    errOpen = false;
                }
            } else if (fds[i].fd == inWrite.Get() && fds[i].revents != 0) {
                const ssize_t put = ::write(inWrite.Get(), input.data() + written,
                                            input.size() - written);
                if (put > 0) {
                    written += static_cast<size_t>(put);
                }
                if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    inWrite.Close(); // also when it stopped reading: EPIPE
                }
            }
        }
    }
    int status = 0;
    // A program that closed stderr and went on is ended at the limit too.
    if (result.timedOut || !WaitUntil(pid, deadline, status)) {
        result.timedOut = true;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return Status::Success;
}

} // namespace platform
