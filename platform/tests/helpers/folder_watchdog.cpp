// Ends what a test program leaves when it ends without its own clean-up
// (killed, crashed, aborted):
//   folder_watchdog < SOCKET
// reads "+FOLDER" and "-FOLDER" lines, the test's folders made and removed;
// at the end of its input (the test program is gone) it ends every process
// still working in a folder not removed and removes the folder.
#include "platform/tests/support/TestFolder.h"

#include <filesystem>
#include <iostream>
#include <set>
#include <string>

int main() {
    std::set<std::string> folders;
    for (std::string line; std::getline(std::cin, line);) {
        if (line.size() < 2) {
            continue;
        }
        if (line[0] == '+') {
            folders.insert(line.substr(1));
        } else if (line[0] == '-') {
            folders.erase(line.substr(1));
        }
    }
    for (const std::string& folder : folders) {
        std::error_code error;
        if (!std::filesystem::exists(folder, error)) {
            continue;
        }
        testsupport::EndProcessesIn(folder);
        std::filesystem::remove_all(folder, error);
    }
    return 0;
}
