#pragma once

#include <string>
#include <vector>

// Runs the built kelvantab (or any program of the build) as a child, with
// the test's PLATFORM_ROOT, standard input from a text and the outputs
// kept apart.
struct TabResult {
    int status = -1;
    std::string out;
    std::string err;
};

// `arguments` are words, quoted for the shell here; `prefix` goes before
// the program (environment settings, "runuser -u NAME --").
TabResult RunTab(const std::vector<std::string>& arguments, const std::string& input = "",
                 const std::string& prefix = "");

std::string ShellQuoted(const std::string& text);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);
