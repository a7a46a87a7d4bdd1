#include "platform/paths/AdminFile.h"

#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

Status StatusFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return Status::PathNotFound;
    case EACCES:
    case EPERM:
    // What open reports for a symbolic link as the last path component under O_NOFOLLOW.
    case ELOOP:
        return Status::AccessDenied;
    default:
        return Status::Failed;
    }
}

gid_t AdministratorsGroup() {
    gid_t gid = 0;
    return FindAdministratorsGroup(Root::Path(), gid) ? gid : 0;
}

// Makes the missing folders above `path`, outermost first; the ones that
// exist are left as they are.
Status MakeFolders(const std::string& path, gid_t group) {
    // Collected from the innermost folder outwards and created in reverse: for "/a/b/c/log" with
    // only "/a" present, the list is "/a/b/c", "/a/b". The path must be absolute, as each cut
    // relies on finding a slash.
    std::vector<std::string> missing;
    std::string folder = path.substr(0, path.rfind('/'));
    struct stat info;
    while (!folder.empty() && ::stat(folder.c_str(), &info) != 0) {
        missing.push_back(folder);
        folder = folder.substr(0, folder.rfind('/'));
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST means the folder appeared since the stat above; it still gets the mode and owner
        // below.
        if (::mkdir(it->c_str(), kFolderMode) != 0 && errno != EEXIST) {
            return StatusFromErrno(errno);
        }
        // The umask must not decide, and the group is the administrators'.
        if (::chmod(it->c_str(), kFolderMode) != 0 || ::chown(it->c_str(), 0, group) != 0) {
            return StatusFromErrno(errno);
        }
    }
    return Status::Success;
}

} // namespace

Status PrepareAdminFile(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return Fail(Status::InvalidParameter);
    }
    const gid_t group = AdministratorsGroup();
    const Status s = MakeFolders(path, group);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd >= 0) {
        const bool set = ::fchmod(fd, kFileMode) == 0 && ::fchown(fd, 0, group) == 0;
        const int error = errno;
        ::close(fd);
        return set ? Status::Success : Fail(StatusFromErrno(error));
    }
    if (errno != EEXIST) {
        return Fail(StatusFromErrno(errno));
    }
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return Fail(StatusFromErrno(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Fail(Status::AccessDenied);
    }
    // Only what differs is changed, so a file already right is left alone.
    // The folder is root's and the administrators': nobody else can swap
    // the file for a link between the look and the change.
    if (info.st_uid != 0 || info.st_gid != group) {
        if (::fchownat(AT_FDCWD, path.c_str(), 0, group, AT_SYMLINK_NOFOLLOW) != 0) {
            return Fail(StatusFromErrno(errno));
        }
    }
    if ((info.st_mode & 07777) != kFileMode && ::chmod(path.c_str(), kFileMode) != 0) {
        return Fail(StatusFromErrno(errno));
    }
    return Status::Success;
}

Status OpenAdminFileForAppend(const std::string& path, std::FILE*& file) {
    if (path.empty() || path[0] != '/') {
        return Fail(Status::InvalidParameter);
    }
    const gid_t group = AdministratorsGroup();
    Status s = MakeFolders(path, group);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        return Fail(StatusFromErrno(errno));
    }
    // A file made by an earlier version, or by hand, is closed to others too.
    struct stat info;
    s = Status::Success;
    if (::fstat(fd, &info) != 0 || ::fchmod(fd, kFileMode) != 0 || ::fchown(fd, 0, group) != 0) {
        s = StatusFromErrno(errno);
    } else if (!S_ISREG(info.st_mode)) {
        s = Status::AccessDenied;
    }
    if (!Succeeded(s)) {
        ::close(fd);
        return Fail(s);
    }
    std::FILE* opened = ::fdopen(fd, "ab");
    if (opened == nullptr) {
        ::close(fd);
        return Fail(Status::OutOfMemory);
    }
    // From here the stream owns the descriptor, and the caller's fclose closes both. On failure
    // the caller's pointer is left untouched.
    file = opened;
    return Status::Success;
}

} // namespace platform
