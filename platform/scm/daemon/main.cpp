// platformd: the service control manager of one computer of the layer.
//
//   platformd [--root DIR] [--start-timeout-ms N] [--control-timeout-ms N]
//             [--shutdown-timeout-ms N] [--silent-timeout-ms N]
//             [--idle-timeout-ms N]
//
// Runs in the foreground; ready once <root>/run/scm.sock exists (and then
// says READY=1 to systemd when it runs under a Type=notify unit). SIGTERM or
// SIGINT stops the services and ends it.
#include "platform/root/Root.h"
#include "platform/scm/daemon/ScmDaemon.h"
#include "platform/scm/daemon/SupervisorNotification.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUsage[] = "usage: platformd [--root DIR] [--start-timeout-ms N] "
                      "[--control-timeout-ms N] [--shutdown-timeout-ms N] "
                      "[--silent-timeout-ms N] [--idle-timeout-ms N]\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseMilliseconds(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || parsed == 0 || parsed > 3600000) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    platform::scm::ScmDaemon::Options options;
    options.notifySocket = platform::scm::TakeNotifySocket();
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--root") == 0 && hasValue) {
            platform::Root::Use(argv[++i]);
        } else if (std::strcmp(argv[i], "--start-timeout-ms") == 0 && hasValue) {
            if (!ParseMilliseconds(argv[++i], options.startTimeoutMs)) {
                return Usage();
            }
        } else if (std::strcmp(argv[i], "--control-timeout-ms") == 0 && hasValue) {
            if (!ParseMilliseconds(argv[++i], options.controlTimeoutMs)) {
                return Usage();
            }
        } else if (std::strcmp(argv[i], "--shutdown-timeout-ms") == 0 && hasValue) {
            if (!ParseMilliseconds(argv[++i], options.shutdownTimeoutMs)) {
                return Usage();
            }
        } else if (std::strcmp(argv[i], "--silent-timeout-ms") == 0 && hasValue) {
            if (!ParseMilliseconds(argv[++i], options.silentTimeoutMs)) {
                return Usage();
            }
        } else if (std::strcmp(argv[i], "--idle-timeout-ms") == 0 && hasValue) {
            if (!ParseMilliseconds(argv[++i], options.idleTimeoutMs)) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }
    std::unique_ptr<platform::scm::ScmDaemon> daemon;
    std::string error;
    if (!platform::Succeeded(platform::scm::ScmDaemon::Create(options, daemon, error))) {
        std::fprintf(stderr, "platformd: %s\n", error.c_str());
        return 1;
    }
    return daemon->Run();
}
