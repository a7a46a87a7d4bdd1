#include "platform/process/TaskGroup.h"

#include "platform/root/Root.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <map>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr char kMountSetting[] = "task_cgroup_mount";
// A group whose watch could not be set is looked at this often instead.
constexpr int kUnwatchedPollMs = 1000;
// Without cgroup.kill: rounds of SIGKILL to every process listed, for the
// forks that race the listing.
constexpr int kKillRounds = 100;

std::string ErrorText(int error) {
    return std::strerror(error);
}

// The mount point of the first cgroup2 file system, with the group path its
// root stands for; empty when there is none.
std::string FindCgroup2Mount(std::string& mountRoot) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2") {
            continue;
        }
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, device, root, point;
        head >> id >> parent >> device >> root >> point;
        // The kernel writes a blank in a mount point as \040.
        std::string unescaped;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                const std::string octal = point.substr(i + 1, 3);
                if (octal.find_first_not_of("01234567") == std::string::npos) {
                    unescaped.push_back(static_cast<char>(std::stoi(octal, nullptr, 8)));
                    i += 3;
                    continue;
                }
            }
            unescaped.push_back(point[i]);
        }
        mountRoot = root;
        return unescaped;
    }
    return "";
}

// This process's group in the cgroup2 hierarchy ("/" for its root), or empty.
std::string OwnGroupPath() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "0::") == 0) {
            return line.substr(3);
        }
    }
    return "";
}

// A name the program's folder may carry: letters, digits, - and _.
std::string ProgramName() {
    std::string name = program_invocation_short_name;
    name = name.substr(0, name.find('.'));
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    return name.empty() ? "tasks" : name;
}

// The pid in a folder name "<program>-<pid>.tasks", or 0.
pid_t OwnerOfTaskFolder(const std::string& name) {
    static const std::string kSuffix = ".tasks";
    if (name.size() <= kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return 0;
    }
    const std::string stem = name.substr(0, name.size() - kSuffix.size());
    const size_t dash = stem.rfind('-');
    if (dash == std::string::npos || dash + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", dash + 1) != std::string::npos ||
        stem.size() - dash > 10) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(stem.substr(dash + 1)));
}

// Removes a folder of task groups with the groups in it, when all are empty:
// a group still holding a process cannot be removed, nor its folder.
void RemoveTaskFolder(const std::string& folder) {
    if (DIR* tasks = opendir(folder.c_str())) {
        std::vector<std::string> groups;
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 &&
                std::strcmp(entry->d_name, "..") != 0) {
                groups.push_back(folder + "/" + entry->d_name);
            }
        }
        closedir(tasks);
        for (const std::string& group : groups) {
            rmdir(group.c_str());
        }
    }
    rmdir(folder.c_str());
}

// Removes what a process that has ended left behind, as far as it is empty.
void SweepEndedOwners(const std::string& parent) {
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        const pid_t owner = OwnerOfTaskFolder(entry->d_name);
        if (owner > 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) {
            stale.push_back(parent + "/" + entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& folder : stale) {
        RemoveTaskFolder(folder);
    }
}

bool ReadWhole(const std::string& path, std::string& text) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text.clear();
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return got == 0;
}

std::vector<pid_t> ProcessesIn(const std::string& group) {
    std::vector<pid_t> pids;
    std::string text;
    if (!ReadWhole(group + "/cgroup.procs", text)) {
        return pids;
    }
    std::istringstream in(text);
    long pid = 0;
    while (in >> pid) {
        pids.push_back(static_cast<pid_t>(pid));
    }
    return pids;
}

// Empty, or gone: either way nothing of the task is left in it.
bool IsEmpty(const std::string& group) {
    std::string events;
    if (!ReadWhole(group + "/cgroup.events", events)) {
        return errno == ENOENT;
    }
    return events.find("populated 0") != std::string::npos;
}

} // namespace

// Where the groups are made, and the thread that removes the emptied ones.
// Never destroyed: its thread may outlive static destruction.
class TaskGroupWatcher {
public:
    static TaskGroupWatcher& Instance();

    std::shared_ptr<TaskGroup> Create();
    void Launched(const std::shared_ptr<TaskGroup>& group);
    void Refused(int error);
    std::string Unavailable();
    void OnEmptied(TaskGroup& group, std::function<void()> emptied);

private:
    TaskGroupWatcher() = default;
    // Called with m_lock held.
    void Prepare();
    bool MakeBase();
    void Run();
    void Watch(const std::shared_ptr<TaskGroup>& group);
    void Check(const std::shared_ptr<TaskGroup>& group);

    std::mutex m_lock;
    bool m_prepared = false;                           // guarded by m_lock
    std::string m_why;                                 // guarded by m_lock
    std::string m_base;                                // guarded by m_lock
    int m_baseFd = -1;                                 // guarded by m_lock
    std::vector<std::shared_ptr<TaskGroup>> m_pending; // guarded by m_lock
    std::atomic<uint64_t> m_next{0};
    int m_inotifyFd = -1;
    int m_wakeFd = -1;
    // The watcher thread's own.
    std::map<int, std::shared_ptr<TaskGroup>> m_watched;
    std::vector<std::shared_ptr<TaskGroup>> m_unwatched;
};

namespace {

// As the reaper: a child of fork() has none of the parent's threads, so it
// starts afresh when it needs groups; the parent's state is left untouched.
TaskGroupWatcher* g_watcher = nullptr;

// The folder of this process's groups, removed at its exit with the groups
// that have emptied and that the watcher had not removed yet.
char g_baseAtExit[4096];

void RemoveBaseAtExit() {
    if (g_baseAtExit[0] != '\0') {
        RemoveTaskFolder(g_baseAtExit);
    }
}
alignas(std::mutex) unsigned char g_watcherLockStorage[sizeof(std::mutex)];
std::mutex* g_watcherLock = new (g_watcherLockStorage) std::mutex();

void ForgetWatcherAfterFork() {
    g_watcherLock = new (g_watcherLockStorage) std::mutex();
    g_watcher = nullptr;
}

} // namespace

TaskGroupWatcher& TaskGroupWatcher::Instance() {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetWatcherAfterFork) == 0;
    (void)registered;
    std::lock_guard<std::mutex> lock(*g_watcherLock);
    if (g_watcher == nullptr) {
        g_watcher = new TaskGroupWatcher();
    }
    return *g_watcher;
}

bool TaskGroupWatcher::MakeBase() {
    if (mkdir(m_base.c_str(), 0755) != 0 && errno != EEXIST) {
        m_why = "cannot create the control group " + m_base + ": " + ErrorText(errno);
        return false;
    }
    // The old descriptor stays open: a launch may still be using it, and
    // this happens once in a long while at most.
    m_baseFd = open(m_base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_baseFd < 0) {
        m_why = "cannot open the control group " + m_base + ": " + ErrorText(errno);
        return false;
    }
    return true;
}

void TaskGroupWatcher::Prepare() {
    m_prepared = true;
    const std::string setting = Root::Setting(kMountSetting, "");
    if (setting == "none") {
        m_why = "turned off by task_cgroup_mount=none in platform.conf";
        return;
    }
    std::string mountRoot = "/";
    const std::string mount = setting.empty() ? FindCgroup2Mount(mountRoot) : setting;
    if (mount.empty()) {
        m_why = "no cgroup2 file system is mounted";
        return;
    }
    struct statfs fs {};
    if (statfs(mount.c_str(), &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) {
        m_why = mount + " is not a cgroup2 file system";
        return;
    }
    std::string own = OwnGroupPath();
    if (own.empty()) {
        m_why = "this process is in no cgroup2 group";
        return;
    }
    // A mount of part of the hierarchy shows the groups below its root only.
    if (mountRoot != "/") {
        if (own.compare(0, mountRoot.size(), mountRoot) != 0) {
            m_why = "this process's group " + own + " is outside the cgroup2 mount " + mount;
            return;
        }
        own = own.substr(mountRoot.size());
    }
    const std::string parent = mount + (own == "/" ? "" : own);
    SweepEndedOwners(parent);
    m_base = parent + "/" + ProgramName() + "-" + std::to_string(getpid()) + ".tasks";
    if (!MakeBase()) {
        return;
    }
    if (m_base.size() < sizeof g_baseAtExit) {
        std::memcpy(g_baseAtExit, m_base.c_str(), m_base.size() + 1);
        std::atexit(RemoveBaseAtExit);
    }
    m_inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotifyFd < 0 || m_wakeFd < 0) {
        m_why = "cannot watch control groups: " + ErrorText(errno);
        return;
    }
    std::thread([this] { Run(); }).detach();
}

std::shared_ptr<TaskGroup> TaskGroupWatcher::Create() {
    int baseFd = -1;
    std::string base;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_prepared) {
            Prepare();
        }
        if (!m_why.empty()) {
            return nullptr;
        }
        baseFd = m_baseFd;
        base = m_base;
    }
    // Outside the lock: launches on several threads make their groups at once.
    const std::string name = "task-" + std::to_string(++m_next);
    if (mkdirat(baseFd, name.c_str(), 0755) != 0) {
        const int error = errno;
        std::lock_guard<std::mutex> lock(m_lock);
        // The folder was taken for one of an ended process's (by a process
        // whose view of pids differs, or a child of ours at its exit):
        // made again once.
        const bool again = error == ENOENT && (m_baseFd != baseFd || MakeBase());
        if (!again || mkdirat(m_baseFd, name.c_str(), 0755) != 0) {
            if (m_why.empty()) {
                m_why = "cannot create a control group in " + base + ": " +
                        ErrorText(again ? errno : error);
            }
            return nullptr;
        }
        baseFd = m_baseFd;
    }
    const int procs = openat(baseFd, (name + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
    if (procs < 0) {
        const int error = errno;
        unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_why.empty()) {
            m_why = "cannot open cgroup.procs in " + base + ": " + ErrorText(error);
        }
        return nullptr;
    }
    std::shared_ptr<TaskGroup> group(new TaskGroup());
    group->m_path = base + "/" + name;
    group->m_procsFd = procs;
    return group;
}

void TaskGroupWatcher::Launched(const std::shared_ptr<TaskGroup>& group) {
    if (group->m_procsFd >= 0) {
        close(group->m_procsFd);
        group->m_procsFd = -1;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_pending.push_back(group);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_wakeFd, &one, sizeof one);
}

void TaskGroupWatcher::Refused(int error) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_why.empty()) {
        m_why = "a task could not enter its control group in " + m_base + ": " + ErrorText(error);
    }
}

std::string TaskGroupWatcher::Unavailable() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_why;
}

void TaskGroupWatcher::OnEmptied(TaskGroup& group, std::function<void()> emptied) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!group.m_emptied) {
        group.m_onEmptied = std::move(emptied);
        return;
    }
    lock.unlock();
    emptied();
}

void TaskGroupWatcher::Watch(const std::shared_ptr<TaskGroup>& group) {
    group->m_watch =
        inotify_add_watch(m_inotifyFd, (group->m_path + "/cgroup.events").c_str(), IN_MODIFY);
    if (group->m_watch >= 0) {
        m_watched[group->m_watch] = group;
    } else {
        m_unwatched.push_back(group);
    }
    // It may have emptied before the watch was set.
    Check(group);
}

void TaskGroupWatcher::Check(const std::shared_ptr<TaskGroup>& group) {
    if (!IsEmpty(group->m_path)) {
        return;
    }
    if (group->m_watch >= 0) {
        inotify_rm_watch(m_inotifyFd, group->m_watch);
        m_watched.erase(group->m_watch);
        group->m_watch = -1;
    }
    rmdir(group->m_path.c_str());
    std::function<void()> emptied;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        group->m_emptied = true;
        emptied = std::move(group->m_onEmptied);
    }
    if (emptied) {
        emptied();
    }
}

void TaskGroupWatcher::Run() {
    for (;;) {
        pollfd fds[2] = {{m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, m_unwatched.empty() ? -1 : kUnwatchedPollMs);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t n = read(m_wakeFd, &count, sizeof count);
            std::vector<std::shared_ptr<TaskGroup>> pending;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                pending.swap(m_pending);
            }
            for (const auto& group : pending) {
                Watch(group);
            }
        }
        if (fds[0].revents & POLLIN) {
            alignas(inotify_event) char buffer[16 * 1024];
            ssize_t got;
            while ((got = read(m_inotifyFd, buffer, sizeof buffer)) > 0) {
                for (char* at = buffer; at < buffer + got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof(inotify_event) + event->len;
                    const auto found = m_watched.find(event->wd);
                    if (found != m_watched.end()) {
                        // Check may erase it: keep the group while it runs.
                        const std::shared_ptr<TaskGroup> group = found->second;
                        Check(group);
                    }
                }
            }
        }
        if (!m_unwatched.empty()) {
            std::vector<std::shared_ptr<TaskGroup>> unwatched;
            unwatched.swap(m_unwatched);
            for (const auto& group : unwatched) {
                if (IsEmpty(group->m_path)) {
                    Check(group);
                } else {
                    m_unwatched.push_back(group);
                }
            }
        }
    }
}

std::shared_ptr<TaskGroup> TaskGroup::Create() {
    return TaskGroupWatcher::Instance().Create();
}

std::string TaskGroup::Unavailable() {
    return TaskGroupWatcher::Instance().Unavailable();
}

TaskGroup::~TaskGroup() {
    if (m_procsFd >= 0) {
        close(m_procsFd);
    }
}

void TaskGroup::Launched(const std::shared_ptr<TaskGroup>& group) {
    TaskGroupWatcher::Instance().Launched(group);
}

void TaskGroup::Refused(int error) {
    TaskGroupWatcher::Instance().Refused(error);
}

void TaskGroup::OnEmptied(std::function<void()> emptied) {
    TaskGroupWatcher::Instance().OnEmptied(*this, std::move(emptied));
}

Status TaskGroup::Signal(bool force) {
    std::vector<pid_t> pids = ProcessesIn(m_path);
    if (pids.empty()) {
        return Fail(Status::NotFound);
    }
    if (!force) {
        for (const pid_t pid : pids) {
            kill(pid, SIGTERM);
        }
        return Status::Success;
    }
    const int killFd = open((m_path + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC);
    if (killFd >= 0) {
        const bool killed = write(killFd, "1", 1) == 1;
        close(killFd);
        if (killed) {
            return Status::Success;
        }
    }
    // An older kernel: whatever forks while the list is read is in the next one.
    for (int round = 0; round < kKillRounds && !pids.empty(); ++round) {
        for (const pid_t pid : pids) {
            kill(pid, SIGKILL);
        }
        pids = ProcessesIn(m_path);
    }
    return Status::Success;
}

} // namespace platform
