#pragma once

#include <string>

namespace platform {

// Remote computers. Every facility that names a computer (the registry's
// Connect, the service control manager, named pipes, users and groups)
// reaches a computer other than this one through the remote transport: one
// bridge session per computer per process (over OpenSSH, or a local bridge
// subprocess for another root of this machine, as the network map says),
// which all threads share. A failure to reach a computer is Unreachable, a
// refusal (an unknown or changed host key, a refused logon) AccessDenied.

// What went wrong, in words, the last time this thread could not reach a
// computer or lost its session; empty when nothing did.
std::u16string LastRemoteError();

// Ends every session of this process (they are made again when needed).
void CloseRemoteSessions();

} // namespace platform
