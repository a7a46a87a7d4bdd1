#include "SystemTool.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace securitytest {

namespace {

// useradd, groupadd and their kin exit with these when the database is
// locked by a concurrent change (useradd 10, groupadd 10, chpasswd 1).
bool IsLockFailure(int status) {
    return status == 10 || status == 1;
}

// Returns -1 when the pipe, fork or wait fails or a signal ends the tool; RunSystemTool does not
// retry that value.
int RunOnce(const std::vector<std::string>& argv, const std::string& input) {
    int in[2];
    // Close-on-exec drops the tool's inherited copy of the write end. Otherwise it would hold its
    // own input open and never see the end.
    if (pipe2(in, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(args[0], args.data());
        // Reached only if execvp fails; _exit skips the exit handlers and buffers copied from the
        // test process.
        _exit(126);
    }
    close(in[0]);
    [[maybe_unused]] ssize_t n = write(in[1], input.data(), input.size());
    close(in[1]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int RunSystemTool(const std::vector<std::string>& argv, const std::string& input) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
        const int status = RunOnce(argv, input);
        // The deadline is tested after a run, so the tool runs at least once.
        if (!IsLockFailure(status) || std::chrono::steady_clock::now() > deadline) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + std::rand() % 100));
    }
}

std::string UniqueName(const std::string& prefix) {
    static std::atomic<int> counter{0};
    // A pid comes round again while an account a killed run could not
    // remove is still there: a random part per process keeps runs apart.
    static const std::string processPart = [] {
        static const char kLetters[] = "abcdefghijkmnopqrstuvwxyz23456789";
        std::random_device device;
        std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
        std::string part;
        for (int i = 0; i < 6; ++i) {
            part.push_back(kLetters[pick(device)]);
        }
        return part;
    }();
    return prefix + processPart + "x" + std::to_string(counter++);
}

std::string RandomPassword() {
    static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    // The array size includes the terminating zero, so the last letter's index is size minus 2.
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string password;
    for (int i = 0; i < 20; ++i) {
        password += kAlphabet[pick(device)];
    }
    return password;
}

} // namespace securitytest
