/*
 * Runs an Xvfb server for the life of an object and lets tests look at its windows through
 * command-line tools. The constructor writes a random cookie to an authority file, starts the
 * server, polls a file for the display number and adds the entry clients need. Its early returns
 * leave m_display empty, which is how callers learn of a failure. The destructor stops the server
 * by the process id kept in m_server.
 */
#include "platform/tests/support/TestDisplay.h"

#include "platform/common/Text.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Runs a shell command line to its end: its exit status, -1 when it could
// not be started or did not end within 15 s.
int RunShell(const std::string& command) {
    platform::StartupInfo startup;
    startup.flags = platform::StartfUseShowWindow;
    startup.showWindow = platform::ShowHide;
    platform::ProcessInfo info;
    if (!platform::Succeeded(platform::CreateProcess(platform::FromUtf8(command), nullptr, nullptr,
                                                     false, platform::NormalPriorityClass, startup,
                                                     info))) {
        return -1;
    }
    int status = -1;
    if (!platform::Succeeded(platform::WaitForProcess(info, 15000, status))) {
        kill(info.processId, SIGKILL);
        return -1;
    }
    return status;
}

// An unreadable file gives an empty string, so the constructor can poll with this before the shell
// has created the number file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TestDisplay::TestDisplay(const std::string& folder, uint32_t uid, uint32_t gid)
    : m_folder(folder), m_authFile(folder + "/Xauthority") {
    // The server takes every cookie of its file whatever display the entry
    // names; clients look for their display's entry, added once the server
    // has picked its number.
    std::random_device random;
    // 32 hex digits and the closing zero. The digits spell 16 bytes, the size of an
    // MIT-MAGIC-COOKIE-1 key, which is the protocol that "." selects in the xauth commands.
    char cookie[33] = {};
    for (int i = 0; i < 32; ++i) {
        cookie[i] = "0123456789abcdef"[random() % 16];
    }
    m_cookie = cookie;
    if (RunShell("xauth -q -f " + m_authFile + " add :0 . " + m_cookie) != 0) {
        return;
    }
    const std::string numberFile = m_folder + "/display";
    platform::StartupInfo startup;
    startup.flags = platform::StartfUseShowWindow;
    startup.showWindow = platform::ShowHide;
    // setpriv replaces itself with the server, so the process is the server.
    const std::string as = uid == 0 ? "" : "setpriv --reuid=" + std::to_string(uid) +
                                               " --regid=" + std::to_string(gid) +
                                               " --clear-groups ";
    if (uid != 0 && chown(m_authFile.c_str(), uid, gid) != 0) {
        return;
    }
    // The shell opens both output files, then exec replaces it, so m_server holds the server's own
    // process id and signals reach the server directly.
    const std::string command = "exec " + as + "Xvfb -displayfd 1 -nolisten tcp -auth " + m_authFile + " > " +
                                numberFile + " 2> " + m_folder + "/xvfb.log";
    if (!platform::Succeeded(platform::CreateProcess(platform::FromUtf8(command), nullptr, nullptr,
                                                     false, platform::NormalPriorityClass, startup,
                                                     m_server))) {
        return;
    }
    // Xvfb writes the number once it listens.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = ReadAll(numberFile);
        // The newline marks the number as complete: for display 12, a read that catches just "1"
        // is passed over instead of being taken for display 1.
        if (!text.empty() && text.back() == '\n') {
            m_number = std::stoi(text);
            // xauth writes a new file: it is the account's again after.
            if (RunShell("xauth -q -f " + m_authFile + " add :" + std::to_string(m_number) + " . " +
                         m_cookie) == 0 &&
                (uid == 0 || chown(m_authFile.c_str(), uid, gid) == 0)) {
                m_display = ":" + std::to_string(m_number);
            }
            return;
        }
        int status = 0;
        // A wait of 0 ms just asks whether the server has ended. Clearing m_server then keeps the
        // destructor from signalling a process id that may be in use again.
        if (platform::Succeeded(platform::WaitForProcess(m_server, 0, status))) {
            m_server = {};
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TestDisplay::~TestDisplay() {
    if (m_server.processId <= 0) {
        return;
    }
    // SIGTERM comes first because Xvfb removes its lock file and socket on an orderly exit;
    // SIGKILL would leave them behind.
    kill(m_server.processId, SIGTERM);
    int status = 0;
    if (!platform::Succeeded(platform::WaitForProcess(m_server, 10000, status))) {
        kill(m_server.processId, SIGKILL);
        platform::WaitForProcess(m_server, 5000, status);
    }
}

std::string TestDisplay::Query(const std::string& command, int* status) const {
    // The next query overwrites this file, so calls on one object must not overlap.
    const std::string out = m_folder + "/query.out";
    const int result = RunShell("DISPLAY=" + m_display + " XAUTHORITY=" + m_authFile + " " +
                                command + " > " + out + " 2>&1");
    if (status != nullptr) {
        *status = result;
    }
    return ReadAll(out);
}

bool TestDisplay::HasWindowNamed(const std::string& name) const {
    // The name becomes part of a regular expression, anchored so that "Edit" does not find
    // "Editor"; a dot in it matches any character.
    int status = -1;
    Query("xdotool search --name '^" + name + "$'", &status);
    return IsRunning() && status == 0;
}

std::string TestDisplay::WindowTree() const {
    return Query("xwininfo -root -tree", nullptr);
}
