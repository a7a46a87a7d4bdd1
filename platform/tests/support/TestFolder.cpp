#include "platform/tests/support/TestFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

bool IsUnder(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether `text` names the folder or a path under it anywhere in it, as
// "--root=F", "PLATFORM_ROOT=F/x" or "computer B local F" do.
bool Mentions(const std::string& text, const std::string& folder) {
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at + 1)) {
        const size_t end = at + folder.size();
        if (end == text.size() || text[end] == '/' || text[end] == ' ' || text[end] == '\'') {
            return true;
        }
    }
    return false;
}

std::string LinkTarget(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Read with plain reads: a process that ends meanwhile fails the read
// (ESRCH), which a stream would throw for.
std::string ReadAll(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool AnyPartMentions(const std::string& path, const std::string& folder) {
    const std::string bytes = ReadAll(path);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        if (Mentions(bytes.substr(start, end - start), folder)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The names in a folder of /proc, which change while they are read.
std::vector<std::string> Names(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

bool WorksIn(const std::string& proc, const std::string& folder) {
    if (IsUnder(LinkTarget(proc + "/exe"), folder) || IsUnder(LinkTarget(proc + "/cwd"), folder) ||
        AnyPartMentions(proc + "/cmdline", folder) || AnyPartMentions(proc + "/environ", folder)) {
        return true;
    }
    for (const std::string& fd : Names(proc + "/fd")) {
        if (IsUnder(LinkTarget(proc + "/fd/" + fd), folder)) {
            return true;
        }
    }
    return false;
}

// The folders of this program not yet removed, and the watchdog that ends
// them when the program ends without its exit handlers (a kill, a crash).
// Never destroyed: the exit handler runs after static destruction may have
// begun.
struct Registry {
    std::mutex lock;
    std::set<std::string> folders;
    int watchdog = -1; // our end of the socket to the watchdog
    pid_t owner = 0;   // the process that made them
};

Registry& Folders() {
    static Registry* registry = new Registry();
    return *registry;
}

void Tell(Registry& registry, char mark, const std::string& folder) {
    if (registry.watchdog < 0) {
        return;
    }
    const std::string line = mark + folder + "\n";
    [[maybe_unused]] ssize_t n = ::send(registry.watchdog, line.data(), line.size(), MSG_NOSIGNAL);
}

void RemoveLeftFolders() {
    Registry& registry = Folders();
    std::set<std::string> left;
    {
        std::lock_guard<std::mutex> hold(registry.lock);
        // A child of fork() that exits (a death test's) has a copy of the
        // list: the folders, and the test working in them, are its parent's.
        if (registry.owner != ::getpid()) {
            return;
        }
        left.swap(registry.folders);
    }
    for (const std::string& folder : left) {
        EndProcessesIn(folder);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::lock_guard<std::mutex> hold(registry.lock);
        Tell(registry, '-', folder);
    }
}

// The watchdog is no child of ours (a killed test's children may be killed
// with it) and holds nothing of ours but its end of the socket: an output
// pipe kept open would keep ctest waiting for the test's end.
int StartWatchdog() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    const std::string program = std::string(KV_BIN_DIR) + "/folder_watchdog";
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(ends[1], 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close_range(3, ~0U, 0);
            // Nothing of the test's environment (its PLATFORM_ROOT), so that
            // no search for a folder's processes takes the watchdog.
            char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
            char* const envp[] = {nullptr};
            ::execve(program.c_str(), argv, envp);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    if (middle < 0) {
        ::close(ends[0]);
        return -1;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return ends[0];
}

} // namespace

std::string TemporaryBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base == '/' ? std::string(base) : std::string("/tmp");
}

std::string MakeTestFolder(const std::string& name) {
    std::string pattern = TemporaryBase() + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    Registry& registry = Folders();
    std::lock_guard<std::mutex> hold(registry.lock);
    static const bool handled = [&registry] {
        registry.owner = ::getpid();
        registry.watchdog = StartWatchdog();
        return std::atexit(RemoveLeftFolders) == 0;
    }();
    (void)handled;
    registry.folders.insert(pattern);
    Tell(registry, '+', pattern);
    return pattern;
}

void RemoveTestFolder(const std::string& folder) {
    if (folder.empty()) {
        return;
    }
    EndProcessesIn(folder);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    Registry& registry = Folders();
    std::lock_guard<std::mutex> hold(registry.lock);
    if (registry.folders.erase(folder) != 0) {
        Tell(registry, '-', folder);
    }
}

std::vector<pid_t> ProcessesIn(const std::string& folder) {
    std::vector<pid_t> found;
    if (folder.empty() || folder == "/") {
        return found;
    }
    const pid_t self = ::getpid();
    for (const std::string& name : Names("/proc")) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid != self && pid > 1 && WorksIn("/proc/" + name, folder)) {
            found.push_back(pid);
        }
    }
    return found;
}

bool EndProcessesIn(const std::string& folder) {
    // A process being killed may start another first, so the search goes on
    // until it finds none; the bound is far above any kill's time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::vector<pid_t> found = ProcessesIn(folder);
        if (found.empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        for (pid_t pid : found) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testsupport
