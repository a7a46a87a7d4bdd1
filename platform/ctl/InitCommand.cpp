// platformctl init: makes a new computer root, or leaves an existing one as it is.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/root/Root.h"

#include <cstdio>

using namespace platform;

int RunInitCommand(const CommandContext& context, const std::vector<std::string>& args) {
    // The global --computer names the computer too, for `platformctl --computer X init`.
    std::u16string computerName = context.computer;
    // A --computer given here replaces the global one, and the last of several wins. A missing or
    // empty name falls to the usage error.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--computer" && i + 1 < args.size() && !args[i + 1].empty()) {
            computerName = FromUtf8(args[++i]);
        } else {
            std::fprintf(stderr, "platformctl init: unexpected argument '%s'\n", args[i].c_str());
            std::fprintf(stderr, "usage: platformctl [--root DIR] init [--computer NAME]\n");
            return 2;
        }
    }
    // Checks the name from either source before anything is created. Control characters, the space
    // (0x20) and both slashes are refused, so "MY PC" ends with status 2. An empty name passes, as
    // the loop has nothing to look at.
    for (char16_t c : computerName) {
        if (c <= 0x20 || c == u'\\' || c == u'/') {
            std::fprintf(stderr, "platformctl init: '%s' is not a computer name\n",
                         ToUtf8(computerName).c_str());
            return 2;
        }
    }
    const std::string root = Root::Path();
    const Status s = Root::Initialise(root, computerName);
    if (!Succeeded(s)) {
        std::string text = ToUtf8(FormatStatusText(Code(s)));
        // Line ends are stripped from the status text so that the message stays on one line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        std::fprintf(stderr, "platformctl init: cannot initialise the computer root %s: %s\n",
                     root.c_str(), text.c_str());
        return 1;
    }
    return 0;
}
