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

void AddOnce(std::vector<std::u16string>& names, const std::u16string& name) {
    for (const std::u16string& known : names) {
        if (platform::EqualsNoCase(known, name))
            return;
    }
    names.push_back(name);
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ','))
        items.push_back(item);
    if (!text.empty() && text.back() == ',')
        items.emplace_back();
    return items;
}

// The last line of a run's standard error, without the program's name: why
// it failed.
std::string Reason(const std::string& errors) {
    std::istringstream in(errors);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (!line.empty() && line.rfind("kelvantab: warning:", 0) != 0)
            last = line;
    }
    if (last.rfind("kelvantab: ", 0) == 0)
        last = last.substr(11);
    return last;
}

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
    return computer.find(',') != std::string::npos || (!computer.empty() && computer[0] == '@');
}

bool ResolveTargets(const std::string& computer, std::vector<std::u16string>& names) {
    names.clear();
    const platform::remote::NetworkMap map = platform::remote::NetworkMap::LoadCurrent();
    for (const std::string& item : SplitList(computer)) {
        if (item == "@all") {
            for (const auto& mapped : map.Computers())
                AddOnce(names, mapped.name);
            for (const auto& group : map.Groups()) {
                std::vector<std::u16string> members;
                map.Members(group.name, members);
                for (const std::u16string& member : members)
                    AddOnce(names, member);
            }
            continue;
        }
        if (!item.empty() && item[0] == '@') {
            std::vector<std::u16string> members;
            if (!map.Members(platform::FromUtf8(item.substr(1)), members)) {
                Report(ExitBadInput, "no group or workgroup '" + item.substr(1) +
                                         "' in the network map or the inventory");
                return false;
            }
            for (const std::u16string& member : members)
                AddOnce(names, member);
            continue;
        }
        if (!platform::remote::NetworkMap::IsSafeHostName(item) ||
            item.find(':') != std::string::npos) {
            Report(ExitBadInput, "'" + item + "' is not a computer name");
            return false;
        }
        AddOnce(names, platform::FromUtf8(item));
    }
    if (names.empty()) {
        Report(ExitBadInput, "'" + computer + "' names no computer");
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
    size_t ok = 0, changed = 0, unchanged = 0, badInput = 0;
    std::vector<std::string> failed;
    std::vector<HistoryRow> rows;
    platform::RunSideBySide(runs, parallel, [&](platform::SideBySideRun& run) {
        const std::string name = run.argv[1].substr(std::strlen("--computer="));
        std::string outcome = run.exitStatus == 0 ? run.outcome : "failed";
        if (outcome.empty())
            outcome = "ok";
        std::string text = run.output;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (run.exitStatus == 0) {
            ++ok;
            changed += outcome == "changed";
            unchanged += outcome == "unchanged";
        } else {
            failed.push_back(name);
            badInput += run.exitStatus == ExitBadInput;
        }
        std::string reason = run.exitStatus != 0 ? Reason(run.errors)
                             : text.find('\n') == std::string::npos && !history ? text
                                                                                : std::string();
        if (reason.rfind(outcome + ": ", 0) == 0)
            reason.erase(0, outcome.size() + 2);
        if (history && run.exitStatus == 0) {
            std::istringstream in(run.output);
            for (std::string line; std::getline(in, line);) {
                const size_t tab = line.find('\t');
                if (tab != std::string::npos)
                    rows.push_back({std::atoll(line.c_str()), name, line.substr(tab + 1)});
            }
        }
        if (invocation.json) {
            std::string record = "{\"computer\":" + platform::JsonString(platform::FromUtf8(name)) +
                                 ",\"outcome\":\"" + outcome +
                                 "\",\"exitStatus\":" + std::to_string(run.exitStatus) +
                                 ",\"reason\":" +
                                 platform::JsonString(platform::FromUtf8(
                                     run.exitStatus != 0 ? Reason(run.errors) : std::string()));
            // Every command's --json output is one JSON text.
            const bool json = !text.empty() && (text[0] == '{' || text[0] == '[');
            record += ",\"result\":" +
                      (json           ? text
                       : text.empty() ? std::string("null")
                                      : platform::JsonString(platform::FromUtf8(text))) +
                      "}";
            std::printf("%s\n", record.c_str());
        } else if (!history || run.exitStatus != 0) {
            std::printf("%-20s %-9s %s\n", name.c_str(), outcome.c_str(), reason.c_str());
            if (run.exitStatus == 0 && reason.empty() && !text.empty()) {
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);)
                    std::printf("    %s\n", line.c_str());
            }
        }
        std::fflush(stdout);
    });
    if (history) {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const HistoryRow& a, const HistoryRow& b) { return a.start > b.start; });
        std::printf("%-20s %s\n", "COMPUTER", RunHeader().c_str());
        for (const HistoryRow& row : rows)
            std::printf("%-20s %s\n", row.computer.c_str(), row.row.c_str());
    }
    std::string summary = "ok=" + std::to_string(ok) + " changed=" + std::to_string(changed) +
                          " unchanged=" + std::to_string(unchanged) +
                          " failed=" + std::to_string(failed.size());
    if (!failed.empty()) {
        std::string list;
        for (const std::string& name : failed)
            list += (list.empty() ? "" : ", ") + name;
        summary += " (" + list + ")";
    }
    std::fprintf(invocation.json ? stderr : stdout, "%s\n", summary.c_str());
    if (failed.empty())
        return ExitDone;
    // The same bad input on every computer: nothing was done anywhere.
    return badInput == runs.size() ? ExitBadInput : ExitFailed;
}
