/*
 * Runs the built program through the shell and collects its exit status and both outputs. RunTab
 * gives each run a temporary folder for its input and output files, so runs do not mix, and
 * removes it once the texts are read.
 */
#include "TabRunner.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

// A quote inside the text closes the quoted part, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TabResult RunTab(const std::vector<std::string>& arguments, const std::string& input,
                 const std::string& prefix) {
    std::string folder = (std::filesystem::temp_directory_path() / "kvtab-run-XXXXXX").string();
    TabResult result;
    if (::mkdtemp(folder.data()) == nullptr)
        return result;
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    WriteText(folder + "/in", input);
    // The prefix stays unquoted so that the shell splits it into words.
    std::string command = prefix + " " + ShellQuoted(KV_BIN_DIR "/kelvantab");
    for (const std::string& word : arguments)
        command += " " + ShellQuoted(word);
    command += " < " + ShellQuoted(folder + "/in") + " > " + ShellQuoted(folder + "/out") + " 2> " +
               ShellQuoted(folder + "/err");
    const int raw = std::system(command.c_str());
    // A shell that did not exit normally gives -1, as does a folder that could not be made.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadText(folder + "/out");
    result.err = ReadText(folder + "/err");
    std::filesystem::remove_all(folder);
    return result;
}
