/*
 * Runs platformctl as a child process and hands back its exit code and output. RunCtl forks,
 * points the child's output at two unlinked temporary files, waits through WaitCtl and then reads
 * both files back. StartCtl forks without waiting, so its caller has to pass the pid to WaitCtl.
 */
#include "platform/tests/ctl/CtlRunner.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kCtl = std::string(KV_BIN_DIR) + "/platformctl";

[[noreturn]] void ExecCtl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kCtl.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(kCtl.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    // The child's writes moved the offset both processes share, so reading needs a rewind first.
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

} // namespace

CtlResult RunCtl(const std::vector<std::string>& args, uid_t uid,
                 const std::vector<gid_t>& groups) {
    // Output goes to anonymous temporary files, so no pipe can fill up.
    std::string outName = testsupport::TemporaryBase() + "/kv-ctl-out-XXXXXX";
    std::string errName = testsupport::TemporaryBase() + "/kv-ctl-err-XXXXXX";
    const int outFd = mkstemp(outName.data());
    const int errFd = mkstemp(errName.data());
    unlink(outName.c_str());
    unlink(errName.c_str());
    // Output still buffered here would otherwise be copied into the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        // Groups and gid change before setuid, which gives up the right to change them.
        if (uid != static_cast<uid_t>(-1) && (setgroups(groups.size(), groups.data()) != 0 ||
                                              setgid(uid) != 0 || setuid(uid) != 0)) {
            _exit(126);
        }
        ExecCtl(args);
    }
    CtlResult result;
    result.exitCode = WaitCtl(pid);
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    close(outFd);
    close(errFd);
    return result;
}

pid_t StartCtl(const std::vector<std::string>& args) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        ExecCtl(args);
    }
    return pid;
}

int WaitCtl(pid_t pid) {
    int status = 0;
    // A failed fork, a failed wait and death by a signal all give -1, which no normal exit status
    // (0 to 255) can equal.
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}
