#include "platform/sync/InstanceLock.h"

#include "platform/root/Root.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

InstanceLock::~InstanceLock() {
    ::close(m_fd);
}

Status InstanceLock::Acquire(const std::string& name, std::unique_ptr<InstanceLock>& lock) {
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
        return Fail(Status::InvalidParameter);
    }
    // The run folder as the pipes make it (their clients pass through it);
    // the locks in one that only their owner enters.
    const std::string folder = Root::RuntimeDir() + "/locks";
    const std::pair<std::string, mode_t> folders[] = {{Root::RuntimeDir(), 0755}, {folder, 0700}};
    for (const auto& [path, mode] : folders) {
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
            return Fail(errno == ENOENT ? Status::PathNotFound : Status::AccessDenied);
        }
    }
    // The file stays: unlinking it would let a later holder lock another
    // file of the same name while this one is still held.
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Fail(errno == ENOENT ? Status::PathNotFound : Status::AccessDenied);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(error == EWOULDBLOCK ? Status::AlreadyExists : Status::Failed);
    }
    lock.reset(new InstanceLock(fd));
    return Status::Success;
}

} // namespace platform
