// A program that carries a small message table in its own file, so the event
// log's tests can register it as a source's message file. Run, it reports
// one event of the source named by its first argument (or prints nothing).
#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/MessageTable.h"

#include <cstdio>
#include <string>

KV_MESSAGE_TABLE({0x00000006, "demo was started successfully\r\n"},
                 {0x40000031, "DEMO TASK RUN%nCommand:%1!s!\r\n"},
                 {0x40000040, "Two inserts: %2 then %1, 100%% sure%n\r\n"},
                 {0x80000041, "A warning about %1\r\n"},
                 {0xC0000042, "Failure in \"%1\"\tsee %3\r\n"});

int main(int argc, char** argv) {
    if (argc < 2) {
        return 0;
    }
    platform::EventSource source;
    std::u16string name(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
    if (!platform::Succeeded(platform::EventSource::Register(u"", name, source))) {
        std::fprintf(stderr, "msgtable_demo: cannot register the source\n");
        return 1;
    }
    const platform::Status s =
        source.Report(platform::EventInformation, 0, 0x00000006, {}, {u"from the demo"});
    return platform::Succeeded(s) ? 0 : 1;
}
