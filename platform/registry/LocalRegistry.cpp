// The process's one connection to the local registry database, and the
// creation of a new root's database.
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBackend.h"
#include "platform/registry/SqliteRegistry.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The connection is reused while the process, the root and the file stay the
// same: a child after fork, a process that switched roots, or a database file
// replaced on disk each get a connection of their own.
struct CachedRegistry {
    pid_t pid = 0;
    std::string file;
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<SqliteRegistry> registry;
};

std::mutex g_cacheMutex;
CachedRegistry g_cache; // guarded by g_cacheMutex

Status OpenCached(const std::string& file, bool create, std::shared_ptr<RegistryBackend>& backend) {
    std::lock_guard lock(g_cacheMutex);
    struct stat st {};
    const bool exists = stat(file.c_str(), &st) == 0;
    if (exists && g_cache.registry && g_cache.pid == getpid() && g_cache.file == file &&
        g_cache.device == st.st_dev && g_cache.inode == st.st_ino) {
        backend = g_cache.registry;
        return Status::Success;
    }
    if (g_cache.registry && g_cache.pid != getpid()) {
        g_cache.registry->ReleaseAfterFork();
    }
    std::shared_ptr<SqliteRegistry> registry;
    const Status s = SqliteRegistry::Open(file, create, registry);
    if (!Succeeded(s)) {
        return s;
    }
    stat(file.c_str(), &st);
    g_cache = CachedRegistry{getpid(), file, st.st_dev, st.st_ino, registry};
    backend = std::move(registry);
    return Status::Success;
}

// Creates the empty database file with the registry's access: read and write
// for root and the administrators group, nothing for others.
Status CreateDatabaseFile(const std::string& root, const std::string& file) {
    const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0660);
    if (fd < 0) {
        return errno == EEXIST                     ? Status::Success
               : errno == EACCES || errno == EPERM ? Status::AccessDenied
                                                   : Status::PathNotFound;
    }
    fchmod(fd, 0660);
    gid_t gid = 0;
    if (FindAdministratorsGroup(root, gid)) {
        // Only root may hand a file to another group; others keep their own.
        (void)fchown(fd, static_cast<uid_t>(-1), gid);
    }
    close(fd);
    return Status::Success;
}

} // namespace

Status OpenLocalRegistry(std::shared_ptr<RegistryBackend>& backend) {
    return OpenCached(Root::RegistryFile(), false, backend);
}

Status OpenRootRegistry(const std::string& root, RegistryKey& hive) {
    const std::string file = root + "/registry.db";
    Status s = CreateDatabaseFile(root, file);
    std::shared_ptr<RegistryBackend> backend;
    if (Succeeded(s)) {
        s = OpenCached(file, true, backend);
    }
    if (!Succeeded(s)) {
        return Fail(s);
    }
    hive = RegistryKey(std::move(backend), 0);
    return Status::Success;
}

void ReleaseRegistryMemory() {
    std::shared_ptr<SqliteRegistry> registry;
    {
        std::lock_guard lock(g_cacheMutex);
        if (g_cache.pid == getpid()) {
            registry = g_cache.registry;
        }
    }
    if (registry) {
        registry->ReleaseMemory();
    }
}

} // namespace platform
