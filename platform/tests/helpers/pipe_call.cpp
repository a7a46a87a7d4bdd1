// Makes one call on a named pipe as another account, as the editor does:
//   pipe_call UID PATH TIMEOUT_MS
// drops to UID (its group too, no supplementary groups), sends 80 zero
// bytes, reads at most 80 and prints "STATUS BYTES_READ". Tests start it to
// be a client that is not root.
#include "platform/pipes/NamedPipe.h"

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pipe_call UID PATH TIMEOUT_MS\n");
        return 2;
    }
    const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    const passwd* account = getpwuid(uid);
    const gid_t gid = account != nullptr ? account->pw_gid : static_cast<gid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("pipe_call: cannot change account");
        return 2;
    }
    const std::string path = argv[2];
    const std::u16string pipe(path.begin(), path.end()); // the tests' paths are ASCII
    unsigned char request[80] = {};
    unsigned char reply[80] = {};
    uint32_t bytesRead = 0;
    const platform::Status s =
        platform::CallNamedPipe(pipe, request, sizeof request, reply, sizeof reply, bytesRead,
                                static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    std::printf("%u %u\n", platform::Code(s), bytesRead);
    return 0;
}
