/*
 * Reads process details from /proc and whole files for the tests. ReadFileText returns an empty
 * string for a file it cannot open, and the others build on that: a vanished process has exists
 * false, and WaitForLine keeps polling for a file not yet created.
 */
#include "ProcStat.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace securitytest {

ProcStat ReadProcStat(pid_t pid) {
    ProcStat stat;
    const std::string text = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself contain spaces and parentheses, as in `42 (a) b) S 1`, so only
    // the last one ends it.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return stat;
    }
    // The fields after the command name, starting with field 3 (the state).
    std::istringstream in(text.substr(close + 2));
    std::vector<std::string> fields;
    std::string field;
    while (in >> field) {
        fields.push_back(field);
    }
    auto at = [&](int number) {
        // Field 3 is at index 0 and field 19 at index 16; a missing field reads as 0.
        return fields.size() > size_t(number - 3) ? fields[number - 3] : "0";
    };
    stat.exists = true;
    stat.state = at(3)[0];
    stat.session = std::stoi(at(6));
    stat.ttyNr = std::stoi(at(7));
    stat.nice = std::stoi(at(19));
    stat.rtPriority = static_cast<unsigned>(std::stoul(at(40)));
    stat.policy = static_cast<unsigned>(std::stoul(at(41)));
    return stat;
}

std::string ReadProcStatus(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            const size_t value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string WaitForLine(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const std::string text = ReadFileText(path);
        // Text without a final newline may still be in the middle of being written.
        if (!text.empty() && text.back() == '\n') {
            return text.substr(0, text.size() - 1);
        }
        // Tested after the read, so even a timeout of 0 reads once; when time runs out, the
        // incomplete text is returned.
        if (std::chrono::steady_clock::now() > deadline) {
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace securitytest
