// platformctl pipe call PIPE [--data TEXT] [--timeout MS] [--json]: one
// transaction on a named pipe of this computer (or, with --computer, of
// another), as a program of the platform makes it. So an administrator's
// script can tell the service to reload after changing the registry.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/pipes/NamedPipe.h"

#include <charconv>
#include <cstdio>
#include <optional>

using namespace platform;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// What one reply may hold; the rest of a longer one is MoreData.
constexpr uint32_t kReplyBytes = 65536;
constexpr uint32_t kDefaultTimeoutMs = 5000;
constexpr uint32_t kMaxTimeoutMs = 3600000;

int UsageError(const std::string& why) {
    std::fprintf(stderr, "platformctl pipe: %s\n", why.c_str());
    std::fprintf(stderr, "usage: platformctl [--computer NAME] pipe call PIPE [--data TEXT] "
                         "[--timeout MS] [--json]\n");
    return kUsage;
}

std::string StatusText(Status s) {
    std::string text = ToUtf8(FormatStatusText(Code(s)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(Code(s)) : text;
}

// The pipe's full name: PIPE is a bare NAME or \\.\pipe\NAME; only
// --computer names another computer, so the two never disagree.
bool PipePath(const std::string& pipe, const std::u16string& computer, std::u16string& path,
              std::string& why) {
    std::u16string name = FromUtf8(pipe);
    const std::u16string local = u"\\\\.\\pipe\\";
    if (name.size() > local.size() && EqualsNoCase(name.substr(0, local.size()), local)) {
        name = name.substr(local.size());
    } else if (name.rfind(u"\\\\", 0) == 0) {
        why = "give the pipe's NAME or \\\\.\\pipe\\NAME, and another computer by --computer";
        return false;
    }
    if (name.empty()) {
        why = "the pipe has no name";
        return false;
    }
    path = u"\\\\" + (computer.empty() ? std::u16string(u".") : computer) + u"\\pipe\\" + name;
    return true;
}

bool ParseTimeout(const std::string& text, uint32_t& timeoutMs) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > kMaxTimeoutMs) {
        return false;
    }
    timeoutMs = value;
    return true;
}

} // namespace

int RunPipeCommand(const CommandContext& context, const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "call") {
        return UsageError(args.empty() ? "no action given" : "unknown action '" + args[0] + "'");
    }
    if (args.size() < 2) {
        return UsageError("no pipe given");
    }
    std::optional<std::string> data;
    uint32_t timeoutMs = kDefaultTimeoutMs;
    bool json = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--data" && hasValue && !data) {
            data = args[++i];
        } else if (args[i] == "--timeout" && hasValue) {
            if (!ParseTimeout(args[++i], timeoutMs)) {
                return UsageError("--timeout needs milliseconds from 1 to " +
                                  std::to_string(kMaxTimeoutMs));
            }
        } else if (args[i] == "--data" || args[i] == "--timeout") {
            return UsageError(hasValue ? "option " + args[i] + " given twice"
                                       : "option " + args[i] + " needs an argument");
        } else {
            return UsageError("unknown option '" + args[i] + "'");
        }
    }
    std::u16string path;
    std::string why;
    if (!PipePath(args[1], context.computer, path, why)) {
        return UsageError(why);
    }
    const std::string message = data.value_or("");
    std::vector<uint8_t> reply(kReplyBytes);
    uint32_t bytesRead = 0;
    const Status s = CallNamedPipe(path, message.data(), static_cast<uint32_t>(message.size()),
                                   reply.data(), kReplyBytes, bytesRead, timeoutMs);
    if (s == Status::InvalidParameter) {
        return UsageError("'" + args[1] + "' is not a pipe name");
    }
    // A reply longer than the buffer was still a reply.
    if (!Succeeded(s) && s != Status::MoreData) {
        std::fprintf(stderr, "platformctl pipe: cannot call '%s': %s (error %u)\n",
                     ToUtf8(path).c_str(), StatusText(s).c_str(), Code(s));
        return kFailed;
    }
    if (json) {
        std::printf("{\"pipe\":%s,\"length\":%u,\"status\":%u}\n",
                    platform::JsonString(path).c_str(), bytesRead, Code(s));
    } else {
        std::printf("%u\t%u\t%s\n", bytesRead, Code(s), StatusText(s).c_str());
    }
    return std::fflush(stdout) == 0 ? kDone : kFailed;
}
