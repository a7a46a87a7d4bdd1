#pragma once

#include "platform/common/Status.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace platform {

// The lines the layer's SOCK_SEQPACKET Unix sockets share (the manager's
// links and the pipes). They work on descriptors and leave errno set on
// failure, so that each owner keeps its own type and its own status codes.

// How many connecting clients wait in the kernel before the next one is
// refused as busy.
constexpr int kUnixListenBacklog = 64;

// A new close-on-exec socket, -1 on failure.
int OpenSeqPacketSocket(bool nonBlocking);
// Binds fd at address, gives the socket file mode and listens. A socket file
// it made but could not finish is removed again. 0, or -1 with errno.
int BindAndListen(int fd, const sockaddr_un& address, socklen_t length, mode_t mode);
// 0, or -1 with errno; an interrupted call is repeated.
int ConnectSocket(int fd, const sockaddr_un& address, socklen_t length);
// A connection waiting on listener (close-on-exec, plus flags), or -1 with
// errno; an interrupted call is repeated.
int AcceptConnection(int listener, int flags);
// The connected peer's account and process as the kernel recorded them when
// it connected; false with errno when the socket cannot tell.
bool PeerCredentials(int fd, uid_t& uid, pid_t& pid);

// errno of a socket call as a status. The codes that differ between owners
// are theirs to choose: nobody listening, and the peer having gone.
Status SocketErrorStatus(int error, Status notListening, Status peerGone);

} // namespace platform
