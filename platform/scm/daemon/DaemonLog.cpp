/*
 * Formats a printf-style message, cuts it to 1023 bytes and writes it to standard error as one
 * flushed line.
 */
#include "platform/scm/daemon/DaemonLog.h"

#include <cstdarg>
#include <cstdio>

namespace platform::scm {

void DaemonLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "platformd: %s\n", line);
    std::fflush(stderr);
}

} // namespace platform::scm
