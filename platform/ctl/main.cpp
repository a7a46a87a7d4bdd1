// platformctl: the administrator's tool for one computer of the layer.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/process/SideBySide.h"
#include "platform/remote/NetworkMap.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Subcommand {
    const char* name;
    // Gets the words after the command name, and what it returns becomes the exit status of the
    // process.
    int (*run)(const CommandContext&, const std::vector<std::string>&);
    const char* usage;
};

// Serves both the dispatch in main and the usage text, which lists the commands in this order.
constexpr Subcommand kSubcommands[] = {
    {"init", RunInitCommand, "init [--computer NAME]"},
    {"reg", RunRegCommand, "reg query|add|delete KEY [--value NAME [--type TYPE --data DATA]]"},
    {"path", RunPathCommand, "path WINPATH"},
    {"sc", RunScCommand, "sc create|start|stop|pause|continue|query|delete NAME ..."},
    {"events", RunEventsCommand, "events [--source NAME] [--json]"},
    {"users", RunUsersCommand, "users"},
    {"net", RunNetCommand, "net"},
    {"pipe", RunPipeCommand, "pipe call PIPE [--data TEXT] [--timeout MS] [--json]"},
    {"bridge", RunBridgeCommand, "bridge"},
    {"desktop", RunDesktopCommand, "desktop [--json]"},
};

// On stdout for --help (status 0), on stderr for bad usage (status 2).
int Usage(FILE* stream = stderr) {
    std::fprintf(stream, "usage: platformctl [--root DIR] [--computer TARGETS] [--inventory FILE] "
                         "[--parallel N] [--timeout SECONDS] COMMAND ...\n");
    for (const auto& s : kSubcommands) {
        std::fprintf(stream, "  %s\n", s.usage);
    }
    std::fprintf(stream, "  --computer TARGETS: NAME, NAME,NAME..., @GROUP or @all; several run side by side\n");
    return stream == stdout ? 0 : 2;
}

// The command once per computer of `targets`, side by side: a line each
// and a summary.
int RunOnSeveral(const std::string& targets, size_t parallel, const std::vector<std::string>& args,
                 size_t command) {
    std::vector<std::u16string> names;
    std::string why;
    if (!platform::remote::NetworkMap::LoadCurrent().ResolveTargets(targets, names, why)) {
        std::fprintf(stderr, "platformctl: %s\n", why.c_str());
        return 2;
    }
    if (args[command] == "bridge" || args[command] == "init") {
        std::fprintf(stderr, "platformctl: %s works on one computer at a time\n",
                     args[command].c_str());
        return 2;
    }
    bool json = false;
    std::vector<platform::SideBySideRun> runs(names.size());
    for (size_t n = 0; n < names.size(); ++n) {
        std::vector<std::string>& argv = runs[n].argv;
        argv = {"/proc/self/exe", "--root", platform::Root::Path(),
                "--computer=" + platform::ToUtf8(names[n])};
        for (size_t i = command; i < args.size(); ++i) {
            argv.push_back(args[i]);
            json = json || args[i] == "--json";
        }
    }
    platform::FleetReport report("platformctl", json);
    platform::RunSideBySide(runs, parallel, [&](platform::SideBySideRun& run) {
        report.Ended(run.argv[3].substr(std::strlen("--computer=")), run);
    });
    report.PrintSummary();
    return report.ExitStatus();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    CommandContext context;
    uint32_t timeoutSeconds = 30; // the one bound of what a command asks another computer
    std::string targets;
    size_t parallel = 16;
    size_t i = 0;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            // Children and a later chdir must see the same root.
            std::error_code error;
            const std::filesystem::path root = std::filesystem::absolute(args[i + 1], error);
            platform::Root::Use(error ? args[i + 1] : root.lexically_normal().string());
            i += 2;
        } else if (args[i] == "--computer" && i + 1 < args.size()) {
            targets = args[i + 1];
            context.computer = platform::FromUtf8(args[i + 1]);
            i += 2;
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            const std::string& text = args[i + 1];
            constexpr uint32_t kMostSeconds = 86400;
            if (text.empty() || text.size() > 5 ||
                text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoul(text) == 0 || std::stoul(text) > kMostSeconds) {
                std::fprintf(stderr, "platformctl: --timeout needs seconds from 1 to %u\n",
                             kMostSeconds);
                return 2;
            }
            timeoutSeconds = static_cast<uint32_t>(std::stoul(text));
            i += 2;
        } else if (args[i].rfind("--computer=", 0) == 0) {
            targets = args[i].substr(11);
            context.computer = platform::FromUtf8(targets);
            i += 1;
        } else if (args[i] == "--inventory" && i + 1 < args.size()) {
            if (::access(args[i + 1].c_str(), R_OK) != 0) {
                std::fprintf(stderr, "platformctl: cannot read the inventory %s\n",
                             args[i + 1].c_str());
                return 2;
            }
            platform::remote::UseInventory(args[i + 1]);
            i += 2;
        } else if (args[i] == "--parallel" && i + 1 < args.size()) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(args[i + 1].c_str(), &end, 10);
            if (*end != '\0' || n == 0 || n > 1024) {
                std::fprintf(stderr, "platformctl: --parallel takes 1 to 1024\n");
                return 2;
            }
            parallel = n;
            i += 2;
        } else if (args[i] == "--help") {
            return Usage(stdout);
        } else {
            break;
        }
    }
    if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
        return Usage(stdout);
    }
    if (i >= args.size()) {
        return Usage();
    }
    for (const auto& s : kSubcommands) {
        if (args[i] == s.name) {
            // Settings that anybody could have written would say who
            // administers the computer: none of them is used.
            std::string why;
            if (!platform::CheckRootTrust(platform::Root::Path(), why)) {
                std::fprintf(stderr, "platformctl: refusing the platform root: %s\n", why.c_str());
                return 1;
            }
            if (platform::remote::NetworkMap::NamesSeveral(targets))
                return RunOnSeveral(targets, parallel, args, i);
            // The bridge serves its client for as long as it stays.
            std::optional<platform::ScopedCallBound> bounded;
            if (std::strcmp(s.name, "bridge") != 0) {
                bounded.emplace(platform::DeadlineBound(timeoutSeconds * 1000));
            }
            const int status =
                s.run(context, std::vector<std::string>(args.begin() + i + 1, args.end()));
            // Why another computer could not be reached says more than its code.
            const std::u16string remote = platform::LastRemoteError();
            if (status != 0 && !remote.empty()) {
                std::fprintf(stderr, "platformctl: %s\n", platform::ToUtf8(remote).c_str());
            }
            platform::CloseRemoteSessions();
            return status;
        }
    }
    std::fprintf(stderr, "platformctl: unknown command '%s'\n", args[i].c_str());
    return Usage();
}
