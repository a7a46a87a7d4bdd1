/*
 * Runs a child program with its three standard streams tied to this process, and sees it through
 * to its end. Start makes two socket pairs and a pipe, gives one end of each to the child and
 * keeps the others in the members that Write, CloseInput and Finish work on. m_pid is the state
 * they share: zero means no child, so Start refuses a second one until Finish, which the
 * destructor also calls, has reaped the first.
 */
#include "platform/remote/BridgeProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::remote {

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

BridgeProcess::~BridgeProcess() {
    // With no time to wait, a child still running is killed after a single look; after an earlier
    // Finish there is nothing left to end.
    Finish(0);
}

Status BridgeProcess::Start(const std::vector<std::string>& argv) {
    if (argv.empty() || m_pid != 0) {
        return Status::InvalidParameter;
    }
    // [0] is ours, [1] the child's, for each of its input and output.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* pair : {in, out, err}) {
            CloseFd(pair[0]);
            CloseFd(pair[1]);
        }
    };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        // Pairs not made yet still hold -1, which CloseFd passes over.
        closeAll();
        return Status::Unreachable;
    }
    // Each socket carries one direction only.
    ::shutdown(in[0], SHUT_RD);
    ::shutdown(out[0], SHUT_WR);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // Nothing of this process but the three streams reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own: a Ctrl+C meant for this program does not cut the
    // session, and ending the session ends everything ssh started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);

    std::vector<char*> raw;
    for (const auto& a : argv) {
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);
    pid_t pid = 0;
    const int rc = argv[0].find('/') == std::string::npos
                       ? posix_spawnp(&pid, raw[0], &actions, &attributes, raw.data(), environ)
                       : posix_spawn(&pid, raw[0], &actions, &attributes, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copies by now. Were these kept open, a read of its output would never
    // meet the end after it exits.
    CloseFd(in[1]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (rc != 0) {
        closeAll();
        return Status::Unreachable;
    }
    m_pid = pid;
    m_input = in[0];
    m_output = out[0];
    m_errors = err[0];
    return Status::Success;
}

bool BridgeProcess::Write(const uint8_t* bytes, size_t size) const {
    while (size > 0) {
        // The socket may take only part of the bytes, so the loop goes on behind what was sent; a
        // call that a signal interrupted is repeated.
        const ssize_t n = ::send(m_input, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void BridgeProcess::CloseInput() {
    CloseFd(m_input);
}

void BridgeProcess::Kill() const {
    // The child leads its group, so -m_pid names that group. Without the guard, an m_pid of 0
    // would signal this process's own group.
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
    }
}

int BridgeProcess::Finish(uint32_t timeoutMs) {
    // Closing the input first lets a child that reads to the end finish by itself during the wait.
    CloseInput();
    if (m_pid > 0) {
        int status = 0;
        pid_t done = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            done = ::waitpid(m_pid, &status, 0);
        }
        if (done == m_pid) {
            // A normal exit gives its own code; death by a signal gives 128 plus its number, so
            // SIGKILL (9) reads as 137.
            m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        m_pid = 0;
    }
    CloseFd(m_output);
    CloseFd(m_errors);
    return m_exitStatus;
}

} // namespace platform::remote
