#include "platform/root/RootFiles.h"

#include "platform/common/Text.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// The key=value lines of a text, without any check.
std::vector<std::pair<std::string, std::string>> ReadSettings(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = TrimBlanks(line);
        const size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos) {
            continue;
        }
        settings.emplace_back(TrimBlanks(trimmed.substr(0, equals)),
                              TrimBlanks(trimmed.substr(equals + 1)));
    }
    return settings;
}

std::string Lookup(const std::vector<std::pair<std::string, std::string>>& settings,
                   const std::string& key, const std::string& fallback) {
    std::string value = fallback;
    for (const auto& [name, text] : settings) {
        if (strcasecmp(name.c_str(), key.c_str()) == 0) {
            value = text;
        }
    }
    return value;
}

// Says once per process and file why its settings are not used, so that
// other defaults never come silently.
void WarnOnce(const std::string& file, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string> warned;
    std::lock_guard guard(lock);
    if (warned.insert(file).second) {
        std::fprintf(stderr, "platform: %s; the defaults are used instead of its settings\n",
                     why.c_str());
    }
}

// The first group of a comma-separated list that exists on this machine.
std::optional<gid_t> FirstExistingGroup(const std::string& groups) {
    size_t start = 0;
    while (start <= groups.size()) {
        size_t end = groups.find(',', start);
        if (end == std::string::npos) {
            end = groups.size();
        }
        const std::string name = groups.substr(start, end - start);
        if (!name.empty()) {
            group entry{};
            group* found = nullptr;
            char buffer[4096];
            if (getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 &&
                found != nullptr) {
                return found->gr_gid;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Whether a file or folder may be written by someone other than root (and
// the groups allowed to).
bool OthersMayWrite(const struct stat& info, std::optional<gid_t> allowedGroup,
                    std::optional<gid_t> alsoAllowed = std::nullopt) {
    const bool groupAllowed =
        info.st_gid == 0 || info.st_gid == allowedGroup || info.st_gid == alsoAllowed;
    return info.st_uid != 0 || (info.st_mode & S_IWOTH) != 0 ||
           ((info.st_mode & S_IWGRP) != 0 && !groupAllowed);
}

// A folder above the root: as the root folder, except that a sticky folder
// of root's (/tmp) may be writable by all, since nobody can rename or remove
// what root made in it.
bool OthersMayReplace(const struct stat& info, std::optional<gid_t> admins) {
    return info.st_uid != 0 || ((info.st_mode & S_ISVTX) == 0 && OthersMayWrite(info, admins));
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

struct SeenFolder {
    std::string path;
    struct stat info;
};

std::deque<std::string> PathWords(const std::string& path) {
    std::deque<std::string> words;
    std::istringstream in(path);
    for (std::string word; std::getline(in, word, '/');) {
        if (!word.empty() && word != ".") {
            words.push_back(word);
        }
    }
    return words;
}

// Opens the folder `path` names one folder at a time from /, never letting
// the kernel follow a link: a link is read from the folder that holds it
// (which is then among `seen`) and walked in turn. Every folder passed is
// recorded in `seen`, the folder itself last, so that nothing the caller
// checks can be swapped between the check and the use. -1 with `why` (and
// `missing` when a folder does not exist).
Descriptor OpenFolderByWalk(const std::string& path, std::vector<SeenFolder>& seen,
                            std::string& why, bool& missing) {
    missing = false;
    std::deque<std::string> words = PathWords(path);
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX] = {};
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            why = "cannot find the current folder";
            return Descriptor();
        }
        std::deque<std::string> here = PathWords(cwd);
        words.insert(words.begin(), here.begin(), here.end());
    }
    auto start = [&](Descriptor& current, std::string& where) {
        current = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        where = "/";
        struct stat info {};
        if (current.Get() < 0 || ::fstat(current.Get(), &info) != 0) {
            return false;
        }
        seen.push_back({where, info});
        return true;
    };
    Descriptor current;
    std::string where;
    if (!start(current, where)) {
        why = "cannot open /";
        return Descriptor();
    }
    int links = 0;
    while (!words.empty()) {
        const std::string word = words.front();
        words.pop_front();
        const std::string next = (where == "/" ? "/" : where + "/") + word;
        Descriptor opened(::openat(current.Get(), word.c_str(),
                                   O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.Get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            char target[PATH_MAX] = {};
            const ssize_t size = ::readlinkat(current.Get(), word.c_str(), target, sizeof target - 1);
            if (size <= 0) {
                why = next + " is not a folder";
                return Descriptor();
            }
            if (++links > 40) {
                why = next + ": too many levels of symbolic links";
                return Descriptor();
            }
            const std::string link(target, static_cast<size_t>(size));
            std::deque<std::string> linked = PathWords(link);
            words.insert(words.begin(), linked.begin(), linked.end());
            if (link[0] == '/' && !start(current, where)) {
                why = "cannot open /";
                return Descriptor();
            }
            continue;
        }
        struct stat info {};
        if (opened.Get() < 0 || ::fstat(opened.Get(), &info) != 0) {
            missing = errno == ENOENT;
            why = "cannot open " + next + ": " + std::strerror(errno);
            return Descriptor();
        }
        current = std::move(opened);
        where = word == ".." ? (where.rfind('/') == 0 ? "/" : where.substr(0, where.rfind('/')))
                             : next;
        seen.push_back({where, info});
    }
    return current;
}

// Opens a file of an open, checked folder without following a link and
// reads it whole; the checks are made on the open descriptor. 0, the
// errno of the failure, or -1 for a file that is not a regular file.
int ReadFileAt(int folder, const std::string& name, struct stat& info, std::string& text) {
    Descriptor file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return -1;
    }
    // Settings and maps are small; a file of megabytes is no one's edit.
    constexpr size_t kMaxBytes = 1 << 20;
    text.clear();
    char buffer[8192];
    while (text.size() < kMaxBytes) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    return 0;
}

// Why a file that ReadFileAt did not read is refused, or empty when it is
// merely missing or unreadable.
std::string Refusal(int result, const std::string& file) {
    if (result == -1) {
        return file + " is not a regular file";
    }
    return result == ELOOP ? file + " is a symbolic link" : std::string();
}

// The settings of a root, each folder and file checked on what was opened.
// NotFound for a root that does not exist (it has nothing to trust) or a
// missing platform.conf, AccessDenied with `why` for one that others could
// have written, Failed with `why` when the file cannot be read. `root`
// gets the open root folder and `admins` the administrators' group.
Status ReadTrustedSettings(const std::string& path, std::string& text, Descriptor& root,
                           std::optional<gid_t>& admins, std::string& why) {
    std::vector<SeenFolder> seen;
    bool missing = false;
    root = OpenFolderByWalk(path, seen, why, missing);
    if (root.Get() < 0) {
        return missing ? Status::NotFound : Status::Failed;
    }
    const std::string file = seen.back().path + "/platform.conf";
    struct stat conf {};
    const int read = ReadFileAt(root.Get(), "platform.conf", conf, text);
    Status status = Status::Success;
    if (read != 0) {
        text.clear();
        why = Refusal(read, file);
        if (!why.empty()) {
            return Status::AccessDenied;
        }
        status = read == ENOENT ? Status::NotFound : Status::Failed;
        why = "cannot read " + file + ": " + std::strerror(read);
    } else if (OthersMayWrite(conf, std::nullopt)) {
        why = file + " may be written by others than root";
        return Status::AccessDenied;
    }
    // Only a trusted file may say which group may write to the folders.
    admins = FirstExistingGroup(Lookup(ReadSettings(text), "admin_groups", "sudo,wheel"));
    // The group that owns the registry administers it already, whatever
    // admin_groups has said since.
    struct stat registry {};
    const std::optional<gid_t> registryGroup =
        ::fstatat(root.Get(), "registry.db", &registry, AT_SYMLINK_NOFOLLOW) == 0
            ? std::optional<gid_t>(registry.st_gid)
            : std::nullopt;
    if (OthersMayWrite(seen.back().info, admins, registryGroup)) {
        why = "the platform root " + seen.back().path +
              " may be written by others than root and the administrators group";
        return Status::AccessDenied;
    }
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        if (OthersMayReplace(seen[i].info, admins)) {
            why = "the folder " + seen[i].path + " above the platform root " + seen.back().path +
                  " may be written by others than root and the administrators group";
            return Status::AccessDenied;
        }
    }
    return status;
}

} // namespace

bool CheckRootTrust(const std::string& root, std::string& why) {
    std::string text;
    Descriptor folder;
    std::optional<gid_t> admins;
    std::string reason;
    if (ReadTrustedSettings(root, text, folder, admins, reason) != Status::AccessDenied) {
        return true;
    }
    why = reason;
    return false;
}

Status ReadRootFile(const std::string& root, const std::string& name, std::string& text,
                    std::string& why) {
    std::string settings;
    Descriptor folder;
    std::optional<gid_t> admins;
    const Status trust = ReadTrustedSettings(root, settings, folder, admins, why);
    if (trust == Status::AccessDenied || folder.Get() < 0) {
        return trust == Status::AccessDenied ? trust : Status::NotFound;
    }
    const std::string file = root + "/" + name;
    struct stat info {};
    std::string read;
    const int result = ReadFileAt(folder.Get(), name, info, read);
    if (result == ENOENT) {
        return Status::NotFound;
    }
    if (result != 0) {
        why = Refusal(result, file);
        if (!why.empty()) {
            return Status::AccessDenied;
        }
        why = "cannot read " + file + ": " + std::strerror(result);
        return Status::Failed;
    }
    if (OthersMayWrite(info, admins)) {
        why = file + " may be written by others than root and the administrators group";
        return Status::AccessDenied;
    }
    text = std::move(read);
    return Status::Success;
}

std::vector<std::pair<std::string, std::string>> RootSettings(const std::string& root) {
    std::string text;
    Descriptor folder;
    std::optional<gid_t> admins;
    std::string why;
    const Status status = ReadTrustedSettings(root, text, folder, admins, why);
    if (status == Status::NotFound) {
        return {};
    }
    if (!Succeeded(status)) {
        WarnOnce(root + "/platform.conf", why);
        return {};
    }
    return ReadSettings(text);
}

std::string RootSetting(const std::string& root, const std::string& key,
                        const std::string& fallback) {
    return Lookup(RootSettings(root), key, fallback);
}

bool FindAdministratorsGroup(const std::string& root, gid_t& gid) {
    const std::optional<gid_t> found =
        FirstExistingGroup(RootSetting(root, "admin_groups", "sudo,wheel"));
    if (!found) {
        return false;
    }
    gid = *found;
    return true;
}

std::u16string HostNameInCapitals() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return u"LOCALHOST";
    }
    std::string name(host);
    // A fully qualified host name contributes its first label only.
    name = name.substr(0, name.find('.'));
    return UpperCase(FromUtf8(name.empty() ? "localhost" : name));
}

} // namespace platform
