#pragma once

#include <cstddef>
#include <functional>
#include <string>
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
