#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One run of a program among many: its words (argv[0] is the program's
// path) and what it gave back.
struct SideBySideRun {
    std::vector<std::string> argv;
    std::string input;   // written to its standard input, which then closes
    std::string output;  // standard output
    std::string errors;  // standard error
    std::string outcome; // what it wrote to descriptor 3
    int exitStatus = -1; // 128 + N after signal N; -1 when it could not start
};

// Runs every one of `runs`, at most `parallel` at a time, each with its own
// pipes for descriptors 0 to 3 and nothing else of this process's open;
// `ended` is called on this thread for each as it ends, in the order they
// end. Descriptors and processes stay bounded by `parallel`.
void RunSideBySide(std::vector<SideBySideRun>& runs, size_t parallel,
                   const std::function<void(SideBySideRun&)>& ended);

} // namespace platform

namespace platform {

// What a command on several computers prints and counts: a line (or with
// `json` a JSON record) per computer as it ends, and at the end a summary.
class FleetReport {
public:
    FleetReport(std::string program, bool json) : m_program(std::move(program)), m_json(json) {}

    // The run for `computer` has ended: its outcome is "failed" for an exit
    // status other than 0, else what it wrote to descriptor 3 ("ok" when
    // nothing). Its single line of output is the line's reason; more lines
    // follow it indented, unless `quiet`.
    void Ended(const std::string& computer, const SideBySideRun& run, bool quiet = false);
    // "ok=17 changed=12 unchanged=3 failed=2 (HOST1, HOST2)", on standard
    // output (standard error with json).
    void PrintSummary() const;
    // 0 every computer succeeded, 2 every one refused the same bad input,
    // else 1.
    int ExitStatus() const;

    // The text after "PROGRAM: " of the last error line of a run.
    std::string Reason(const std::string& errors) const;

private:
    std::string m_program;
    bool m_json;
    size_t m_runs = 0;
    size_t m_ok = 0;
    size_t m_changed = 0;
    size_t m_unchanged = 0;
    size_t m_badInput = 0;
    std::vector<std::string> m_failed;
};

} // namespace platform
