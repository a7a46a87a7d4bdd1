// Writes new entries of one account of the computer of PLATFORM_ROOT, one
// after the other from number FIRST on, until it is killed: entry_writer
// ACCOUNT FIRST. After each write it prints the entry's number, so that a
// test can kill it in the middle of the writes that follow.
#include "store/EntryRegistry.h"

#include "platform/common/Text.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: entry_writer ACCOUNT FIRST\n");
        return 2;
    }
    const std::u16string account = platform::FromUtf8(argv[1]);
    const auto first = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    const uint8_t dow[1] = {0x7F};
    const uint8_t hour[3] = {0xFF, 0xFF, 0xFF};
    const uint8_t month[2] = {0xFF, 0x0F};
    for (uint32_t number = first;; ++number) {
        uint8_t minute[8] = {};
        minute[number % 8] = static_cast<uint8_t>(1u << (number % 7));
        const std::u16string command = platform::FromUtf8("echo entry " + std::to_string(number));
        if (WriteEntry(account, number, command, dom, dow, hour, minute, month, 1, u"", 0, u"", u"",
                       u"", 0, 2, 0) != 0) {
            return 1;
        }
        std::printf("%u\n", number);
        std::fflush(stdout);
    }
}
