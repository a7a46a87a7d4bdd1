#include "kelvantab/Fleet.h"

#include "kelvantab/CommandSupport.h"
#include "kelvantab/RunLines.h"
#include "platform/common/Text.h"
#include "platform/process/SideBySide.h"
#include "platform/remote/NetworkMap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

constexpr char OutcomeVariable[] = "KELVANTAB_OUTCOME_FD";
constexpr size_t DefaultParallel = 16;
constexpr size_t LargestParallel = 1024;

// The command line for one computer: the same words, --computer NAME.
std::vector<std::string> MemberArgv(int argc, char** argv, const std::u16string& computer) {
    std::vector<std::string> words = {"/proc/self/exe"};
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            words.insert(words.end(), argv + i, argv + argc);
            break;
        }
        if (word == "--computer" || word == "--parallel") {
            ++i;
            continue;
        }
        if (word.rfind("--computer=", 0) == 0 || word.rfind("--parallel=", 0) == 0)
            continue;
        words.push_back(word);
    }
    words.insert(words.begin() + 1, "--computer=" + platform::ToUtf8(computer));
    return words;
}

bool ReadsStandardInput(const Invocation& invocation) {
    return invocation.passwordStdin ||
           std::find(invocation.words.begin(), invocation.words.end(), "-") !=
               invocation.words.end();
}

struct HistoryRow {
    long long start;
    std::string computer;
    std::string row;
};

} // namespace

bool NamesSeveral(const std::string& computer) {
    return platform::remote::NetworkMap::NamesSeveral(computer);
}

bool ResolveTargets(const std::string& computer, std::vector<std::u16string>& names) {
    std::string why;
    if (!platform::remote::NetworkMap::LoadCurrent().ResolveTargets(computer, names, why)) {
        Report(ExitBadInput, why);
        return false;
    }
    return true;
}

bool FleetMember() {
    return std::getenv(OutcomeVariable) != nullptr;
}

void TellOutcome() {
    const char* fd = std::getenv(OutcomeVariable);
    if (fd == nullptr || std::strcmp(fd, "3") != 0)
        return;
    const char* outcome = Outcome();
    [[maybe_unused]] const ssize_t n = ::write(3, outcome, std::strlen(outcome));
}

int RunOnSeveral(const Invocation& invocation, int argc, char** argv) {
    if (FleetMember())
        return Report(ExitBadInput, "--computer names one computer here");
    size_t parallel = DefaultParallel;
    if (invocation.parallel) {
        const uint32_t n = ParseEntryNumber(*invocation.parallel);
        if (n == 0 || n > LargestParallel)
            return Report(ExitBadInput,
                          "--parallel takes 1 to " + std::to_string(LargestParallel));
        parallel = n;
    }
    if (invocation.command.empty() || invocation.help)
        return Report(ExitBadInput, "which command? (see kelvantab --help)");
    for (const char* local : {"edit", "next"}) {
        if (invocation.command == local)
            return Report(ExitBadInput, invocation.command + " works on one computer at a time");
    }
    if (invocation.output)
        return Report(ExitBadInput, "history --output works on one computer at a time");
    std::vector<std::u16string> names;
    if (!ResolveTargets(invocation.computer, names))
        return ExitBadInput;
    std::string input;
    if (ReadsStandardInput(invocation)) {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    ::setenv(OutcomeVariable, "3", 1);
    std::vector<platform::SideBySideRun> runs(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        runs[i].argv = MemberArgv(argc, argv, names[i]);
        runs[i].input = input;
    }
    std::fill(input.begin(), input.end(), '\0'); // it may hold a password
    const bool history = invocation.command == "history" && !invocation.json;
    platform::FleetReport report("kelvantab", invocation.json);
    std::vector<HistoryRow> rows;
    platform::RunSideBySide(runs, parallel, [&](platform::SideBySideRun& run) {
        const std::string name = run.argv[1].substr(std::strlen("--computer="));
        report.Ended(name, run, history);
        if (history && run.exitStatus == 0) {
            std::istringstream in(run.output);
            for (std::string line; std::getline(in, line);) {
                const size_t tab = line.find('\t');
                if (tab != std::string::npos)
                    rows.push_back({std::atoll(line.c_str()), name, line.substr(tab + 1)});
            }
        }
    });
    if (history) {
        // The whole fleet's failures in one table, newest first.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const HistoryRow& a, const HistoryRow& b) { return a.start > b.start; });
        std::printf("%-20s %s\n", "COMPUTER", RunHeader().c_str());
        for (const HistoryRow& row : rows)
            std::printf("%-20s %s\n", row.computer.c_str(), row.row.c_str());
    }
    report.PrintSummary();
    return report.ExitStatus();
}
