#pragma once

#include <optional>
#include <string>
#include <vector>

// Exit statuses, as platformctl's.
enum ExitStatus : int { ExitDone = 0, ExitFailed = 1, ExitBadInput = 2 };

// A kelvantab command line: the command, its words and every option (the
// options may stand anywhere, as getopt_long permutes them).
struct Invocation {
    std::string command;
    std::vector<std::string> words; // after the command
    std::string computer;
    bool json = false;
    bool noNotify = false;
    bool help = false;
    // The one bound of everything the command asks another computer.
    uint32_t timeoutSeconds = 30;
    // -i: ask before -r removes the whole schedule
    bool ask = false;
    // import, edit
    bool replace = false;
    bool system = false;
    bool skipUnsupported = false;
    // add, import: --as-owner (true) or --as-service (false)
    std::optional<bool> asOwner;
    // add: --mail-on RULE, --mail-to ADDRESSES (the entry's MAILTO)
    std::optional<std::string> mailOn;
    std::optional<std::string> mailTo;
    // accounts: every account, not only the normal ones and those in use
    bool all = false;
    // add
    bool disabled = false;
    std::optional<std::string> priority;
    std::optional<std::string> runAs;
    std::optional<std::string> domain;
    bool passwordStdin = false;
    bool interact = false;
    std::optional<std::string> timeLimit;
    std::optional<std::string> randomDelay;
    std::optional<std::string> overlap;
    // history
    std::optional<std::string> last;
    std::optional<std::string> output;
    bool raw = false; // the output's bytes as they are, also to a terminal
    bool failed = false;               // the failed runs only
    std::optional<std::string> since; // runs that started then or later
    // next
    std::optional<std::string> count;
    std::optional<std::string> line;
    // an entry by its Name instead of its number; ensure
    std::optional<std::string> name;
    // several computers
    std::optional<std::string> parallel;
    std::optional<std::string> inventory;
    // apply
    bool check = false;
    bool diff = false;
    bool prune = false;

    // Reads argv; false after printing the fault on standard error.
    bool Parse(int argc, char** argv);
};

// The usage text (for --help and after bad usage).
const char* UsageText();
