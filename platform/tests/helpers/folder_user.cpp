// A test program that dies before its clean-up, for the watchdog's test:
//   folder_user
// makes a test folder, starts `sleep 600` working in it, prints the
// folder's path and kills itself.
#include "platform/tests/support/TestFolder.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main() {
    const std::string folder = testsupport::MakeTestFolder("kv-killed");
    if (folder.empty()) {
        return 1;
    }
    if (::fork() == 0) {
        if (::chdir(folder.c_str()) == 0) {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    std::printf("%s\n", folder.c_str());
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
    return 0;
}
