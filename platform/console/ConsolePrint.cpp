#include "platform/console/Console.h"

#include "platform/common/Text.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

std::mutex& PrintLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

} // namespace

void ConsolePrint(const std::u16string& text) {
    const std::string bytes = ToUtf8(text);
    std::lock_guard held(PrintLock());
    // Whatever the program wrote through stdio comes first.
    std::fflush(stdout);
    // One write, repeated only for what a pipe or terminal did not take.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        done += static_cast<size_t>(wrote);
    }
}

} // namespace platform
