// A small program for the console tests: it prints through ConsolePrint, or
// installs a console control handler and reports the events it receives.
//
//   sync_console_helper print
//   sync_console_helper handle handled|unhandled COUNT
//   sync_console_helper cleared

#include "platform/console/Console.h"
#include "platform/sync/Sync.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace platform;

namespace {

std::u16string Number(uint64_t value) {
    std::u16string text;
    for (char c : std::to_string(value)) {
        text += static_cast<char16_t>(c);
    }
    return text;
}

int Handle(bool handled, int count) {
    auto done = Event::Create(true, false);
    const uint64_t mainThread = CurrentThreadId();
    std::atomic<int> seen{0};
    SetConsoleControlHandler([&, handled, count](uint32_t event) {
        // Locking and printing here would be unsafe inside a signal handler.
        const bool otherThread = CurrentThreadId() != mainThread;
        ConsolePrint(u"event " + Number(event) + (otherThread ? u" other-thread\n" : u" main\n"));
        // An unhandled event ends the process by its default action; main
        // must not end it first with a normal exit.
        if (++seen >= count && handled) {
            done->Set();
        }
        return handled;
    });
    ConsolePrint(u"ready\n");
    if (WaitForObject(*done, 10000).status != WaitStatus::Signalled) {
        return 2;
    }
    ConsolePrint(u"done\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "print") {
        std::printf("stdio ");
        ConsolePrint(u"Gr\u00fc\u00dfe \u20ac \U0001D11E\n");
        return 0;
    }
    if (mode == "handle" && argc > 3) {
        return Handle(std::strcmp(argv[2], "handled") == 0, std::atoi(argv[3]));
    }
    if (mode == "cleared") {
        SetConsoleControlHandler([](uint32_t) { return true; });
        SetConsoleControlHandler({});
        ConsolePrint(u"ready\n");
        platform::Sleep(10000);
        return 2;
    }
    std::fprintf(stderr, "usage: sync_console_helper print|handle handled|unhandled N|cleared\n");
    return 64;
}
