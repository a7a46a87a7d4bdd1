/*
 * Turns a registration into a running process. Launch settles all that can fail cheaply first
 * (program path, account, log file, channel, environment), then forks; the child rearranges its
 * descriptors, changes to the account and calls exec. A pipe that closes on exec tells the parent
 * how that went: end of file means the program runs, an errno value means it does not. Launch
 * therefore blocks until the child has reached one or the other, and only success hands a pid and
 * a channel to the caller.
 */
#include "platform/scm/daemon/ServiceLauncher.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/root/Root.h"
#include "platform/scm/ScmProtocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform::scm {

namespace {

// The service is told the channel's number through its environment. The error pipe sits just above
// it, so that one close_range can clear the rest.
constexpr int ChildChannelFd = 3;
constexpr int ChildErrorFd = 4;

// The account a service runs under. Root for the local system account.
struct ServiceAccount {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string name;
};

// The part before the last backslash is ignored, so "NT AUTHORITY\SYSTEM" matches through
// "SYSTEM". An empty account, or one that ends in a backslash, also means the local system.
bool IsLocalSystem(const std::u16string& account) {
    const size_t slash = account.rfind(u'\\');
    const std::u16string bare = slash == std::u16string::npos ? account : account.substr(slash + 1);
    return bare.empty() || EqualsNoCase(bare, u"LocalSystem") || EqualsNoCase(bare, u"SYSTEM");
}

Status ResolveAccount(const std::u16string& accountName, ServiceAccount& account) {
    if (IsLocalSystem(accountName)) {
        account = {};
        return Status::Success;
    }
    // ".\user" and "COMPUTER\user" name an account of this computer.
    const size_t slash = accountName.rfind(u'\\');
    const std::string user =
        ToUtf8(slash == std::u16string::npos ? accountName : accountName.substr(slash + 1));
    std::vector<char> buffer(16384);
    passwd entry = {};
    passwd* found = nullptr;
    // getpwnam_r returns 0 with a null result when there is no such user, so both have to be
    // checked.
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return Status::NoSuchUser;
    }
    account.uid = found->pw_uid;
    account.gid = found->pw_gid;
    // The entry's strings lie in the local buffer, so the name is copied before that goes away.
    account.name = found->pw_name;
    return Status::Success;
}

Status StatusFromExecErrno(int error) {
    switch (error) {
    case ENOENT:
        return Status::NotFound;
    case ENOTDIR:
        return Status::PathNotFound;
    case EACCES:
    case EPERM:
        return Status::AccessDenied;
    case ENOEXEC:
    case ELIBBAD:
        return Status::BadFormat;
    case ENOMEM:
        return Status::OutOfMemory;
    default:
        return Status::ServiceStartFailed;
    }
}

// The environment of the service: the manager's own, without what it sets
// itself.
std::vector<std::string> ServiceEnvironment(const std::u16string& serviceName) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        // The inherited entries are dropped before new ones are added, since a second entry of the
        // same name could be hidden by the first. The "=" in the comparison keeps variables whose
        // names merely begin the same way.
        if (text.rfind(std::string(ChannelEnvironment) + "=", 0) == 0 ||
            text.rfind(std::string(ServiceNameEnvironment) + "=", 0) == 0 ||
            text.rfind("PLATFORM_ROOT=", 0) == 0) {
            continue;
        }
        result.push_back(text);
    }
    result.push_back("PLATFORM_ROOT=" + Root::Path());
    result.push_back(std::string(ChannelEnvironment) + "=" + std::to_string(ChildChannelFd));
    result.push_back(std::string(ServiceNameEnvironment) + "=" + ToUtf8(serviceName));
    return result;
}

// Runs in the child between fork and exec; reports a failure through
// errorFd as an errno value and never returns.
[[noreturn]] void ExecService(const std::string& program, char* const* envp,
                              const ServiceAccount& account, int channelFd, int logFd,
                              int errorFd) {
    auto fail = [&](int error) {
        ssize_t ignored = ::write(ChildErrorFd, &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    };
    // The signal mask and ignored signals survive both fork and exec. Left as inherited, a blocked
    // SIGTERM would not reach a service that is told to stop that way.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    // Move what the child keeps above the numbers it is given, then give them.
    const int channel = ::fcntl(channelFd, F_DUPFD, 10);
    const int log = ::fcntl(logFd, F_DUPFD, 10);
    const int error = ::fcntl(errorFd, F_DUPFD_CLOEXEC, 10);
    const int null = ::open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec, so descriptors 0 to 3 stay open in the service; dup3 sets it on
    // 4, so a successful exec closes the error pipe. Without the copies from 10 up, a source that
    // happened to be number 3 would be overwritten before its turn. The copies themselves are
    // closed by close_range, which starts at 5.
    if (channel < 0 || log < 0 || error < 0 || null < 0 || ::dup2(null, 0) < 0 ||
        ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0 || ::dup2(channel, ChildChannelFd) < 0 ||
        ::dup3(error, ChildErrorFd, O_CLOEXEC) < 0) {
        ::_exit(127);
    }
    ::close_range(ChildErrorFd + 1, ~0U, 0);
    if (::chdir("/") < 0) {
        fail(errno);
    }
    // The user id changes last, because setting the groups needs the privileges that setuid gives
    // up. An account with uid 0 keeps the manager's identity.
    if (account.uid != 0 && (::initgroups(account.name.c_str(), account.gid) < 0 ||
                             ::setgid(account.gid) < 0 || ::setuid(account.uid) < 0)) {
        fail(errno);
    }
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp);
    // Reached only when execve failed, as a successful one does not return.
    const int execError = errno;
    ssize_t ignored = ::write(ChildErrorFd, &execError, sizeof execError);
    (void)ignored;
    ::_exit(127);
}

} // namespace

Status ServiceLauncher::ResolveProgram(const std::u16string& imagePath, std::string& program) {
    std::u16string path = imagePath;
    // At least two characters are required, so a lone quote is not taken for a pair. The whole
    // text between the quotes is the path, blanks included; nothing is split off as arguments.
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"') {
        path = path.substr(1, path.size() - 2);
    }
    if (path.empty()) {
        return Status::NotFound;
    }
    if (path.front() == u'/') {
        program = ToUtf8(path);
        return Status::Success;
    }
    // Only this branch expands environment references; a path that begins with a slash was
    // returned as it stands.
    return ToLinuxPath(ExpandEnvironmentText(path), program);
}

Status ServiceLauncher::Launch(const ServiceConfig& config, LaunchedProcess& launched) {
    std::string program;
    Status status = ResolveProgram(config.binaryPath, program);
    if (!Succeeded(status)) {
        return status;
    }
    ServiceAccount account;
    status = ResolveAccount(config.accountName, account);
    if (!Succeeded(status)) {
        return status;
    }
    const std::string logDir = Root::ServiceLogDir();
    // mkdir's mode is narrowed by the umask, so a directory just created gets its mode set again.
    // One that was already there keeps its own.
    if (::mkdir(logDir.c_str(), 0755) == 0) {
        ::chmod(logDir.c_str(), 0755);
    }
    const std::string logPath = logDir + "/" + ToUtf8(config.name) + ".log";
    // O_APPEND adds each run's output after the earlier ones. With O_NOFOLLOW the open fails when
    // the log's name is a symbolic link.
    const int logFd =
        ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (logFd < 0) {
        return Status::AccessDenied;
    }
    ScmSocket ours;
    ScmSocket theirs;
    int errorPipe[2] = {-1, -1};
    if (!Succeeded(ScmSocket::Pair(ours, theirs)) || ::pipe2(errorPipe, O_CLOEXEC) < 0) {
        ::close(logFd);
        return Status::OutOfMemory;
    }
    const std::vector<std::string> environment = ServiceEnvironment(config.name);
    // These pointers refer to the strings in environment, which must stay unchanged until the
    // child has called exec. The list is built before the fork and ends with a null.
    std::vector<char*> envp;
    for (const auto& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ExecService(program, envp.data(), account, theirs.Fd(), logFd, errorPipe[1]);
    }
    ::close(logFd);
    ::close(errorPipe[1]);
    // The parent gives up its copies of the child's ends. A write end of the error pipe kept open
    // here would make the read below wait for ever, and a kept channel end would hide that the
    // service has closed its own.
    theirs.Close();
    if (pid < 0) {
        ::close(errorPipe[0]);
        return Status::OutOfMemory;
    }
    // The pipe closes at a successful exec; an errno arrives when it failed.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    // The failed child is reaped on the spot, because the caller never learns its pid.
    if (got > 0) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return StatusFromExecErrno(error);
    }
    launched.pid = pid;
    launched.channel = std::move(ours);
    return Status::Success;
}

} // namespace platform::scm
