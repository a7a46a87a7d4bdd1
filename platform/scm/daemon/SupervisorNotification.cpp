/*
 * Takes the supervisor's socket path from the environment at start-up and later sends one datagram
 * there. The two steps are separate, so the caller must keep the returned path until the manager
 * is ready.
 */
#include "platform/scm/daemon/SupervisorNotification.h"

#include "platform/scm/daemon/DaemonLog.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::scm {

std::string TakeNotifySocket() {
    const char* value = std::getenv("NOTIFY_SOCKET");
    // The value is copied before unsetenv, which may invalidate the pointer from getenv.
    std::string path = value != nullptr ? value : "";
    ::unsetenv("NOTIFY_SOCKET");
    return path;
}

void NotifySupervisorReady(const std::string& socketPath) {
    if (socketPath.empty()) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ((socketPath[0] != '/' && socketPath[0] != '@') ||
        socketPath.size() >= sizeof address.sun_path) {
        DaemonLog("NOTIFY_SOCKET %s is no socket address", socketPath.c_str());
        return;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (socketPath[0] == '@') {
        address.sun_path[0] = '\0';
    }
    // The length counts only the bytes of the name, because trailing zeros would be part of an
    // abstract name. For "@scm" the bytes are a zero and "scm", so 4 is added to the offset of
    // sun_path.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    static const char kReady[] = "READY=1";
    if (fd < 0 || ::sendto(fd, kReady, sizeof kReady - 1, MSG_NOSIGNAL,
                           reinterpret_cast<const sockaddr*>(&address), length) < 0) {
        DaemonLog("cannot tell the supervisor at %s that it is ready: %s", socketPath.c_str(),
                  std::strerror(errno));
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace platform::scm
