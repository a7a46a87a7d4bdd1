// What this machine tells of its console's desktop.
#include "platform/desktop/SystemDesktop.h"

#include "platform/common/LateLibrary.h"
#include "platform/security/PasswdDatabase.h"
#include "platform/users/LoginDefs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <systemd/sd-login.h>
#include <unistd.h>
#include <utmpx.h>

namespace platform {

namespace {

constexpr char kXSocketFolder[] = "/tmp/.X11-unix/X";

// sd-login hands out strings and lists the caller frees: each is copied
// and freed at once, so no path can leak one.
std::string Take(int result, char* text) {
    std::string value = result >= 0 && text != nullptr ? text : "";
    std::free(text);
    return value;
}

std::vector<std::string> TakeList(int count, char** list) {
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(list[i]);
        std::free(list[i]);
    }
    std::free(list);
    return values;
}

// sd-login, opened on first use: only entries that reach the desktop ask
// logind, and the library with its own dependencies would otherwise stay
// mapped in every program of the layer. A machine without it (a null
// table) has no logind.
struct SdLogin {
    decltype(&sd_get_seats) getSeats = nullptr;
    decltype(&sd_get_sessions) getSessions = nullptr;
    decltype(&sd_session_get_uid) sessionUid = nullptr;
    decltype(&sd_session_get_seat) sessionSeat = nullptr;
    decltype(&sd_session_get_type) sessionType = nullptr;
    decltype(&sd_session_get_class) sessionClass = nullptr;
    decltype(&sd_session_get_state) sessionState = nullptr;
    decltype(&sd_session_get_display) sessionDisplay = nullptr;
    decltype(&sd_session_is_active) sessionIsActive = nullptr;
    decltype(&sd_session_is_remote) sessionIsRemote = nullptr;
};

const SdLogin* OpenSdLogin() {
    return LateTable<SdLogin>("libsystemd.so.0", [](const LateLibrary& library, SdLogin& sd) {
        return library.Bind("sd_get_seats", sd.getSeats) &&
               library.Bind("sd_get_sessions", sd.getSessions) &&
               library.Bind("sd_session_get_uid", sd.sessionUid) &&
               library.Bind("sd_session_get_seat", sd.sessionSeat) &&
               library.Bind("sd_session_get_type", sd.sessionType) &&
               library.Bind("sd_session_get_class", sd.sessionClass) &&
               library.Bind("sd_session_get_state", sd.sessionState) &&
               library.Bind("sd_session_get_display", sd.sessionDisplay) &&
               library.Bind("sd_session_is_active", sd.sessionIsActive) &&
               library.Bind("sd_session_is_remote", sd.sessionIsRemote);
    });
}

// A session's text attribute, empty when logind has none.
std::string SessionText(int (*get)(const char*, char**), const std::string& id) {
    char* text = nullptr;
    return Take(get(id.c_str(), &text), text);
}

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// The inodes of the listening sockets bound to /tmp/.X11-unix/XN, by N.
std::map<unsigned long, int> ListeningXSockets() {
    std::map<unsigned long, int> sockets;
    std::ifstream in("/proc/net/unix");
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, refs, protocol, flags, type, state, path;
        unsigned long inode = 0;
        if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> path)) {
            continue;
        }
        const std::size_t prefix = sizeof kXSocketFolder - 1;
        // State 01 is "unconnected", which a listening socket is.
        if (state != "01" || path.compare(0, prefix, kXSocketFolder) != 0) {
            continue;
        }
        const std::string number = path.substr(prefix);
        if (!number.empty() && number.size() <= 6 &&
            number.find_first_not_of("0123456789") == std::string::npos) {
            sockets[inode] = std::stoi(number);
        }
    }
    return sockets;
}

std::vector<std::string> CommandLineOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) {
        arguments.push_back(argument);
    }
    return arguments;
}

std::string AuthFileOf(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "-auth") {
            return arguments[i + 1];
        }
    }
    return {};
}

// The effective uid of a process; false when it has gone.
bool ProcessUid(const std::string& pid, uint32_t& uid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream fields(line.substr(4));
            unsigned long real = 0;
            unsigned long effective = 0;
            if (fields >> real >> effective) {
                uid = static_cast<uint32_t>(effective);
                return true;
            }
        }
    }
    return false;
}

// Adds the process as the server of each socket of `sockets` it holds, and
// takes those sockets out of the map.
void FindSocketHolder(const std::string& pid, std::map<unsigned long, int>& sockets,
                      std::vector<XServer>& servers) {
    const std::string fdFolder = "/proc/" + pid + "/fd";
    Folder fds(opendir(fdFolder.c_str()));
    if (!fds) {
        return;
    }
    while (dirent* fd = readdir(fds.get())) {
        char target[64] = {};
        const std::string link = fdFolder + "/" + fd->d_name;
        const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (size <= 0 || std::sscanf(target, "socket:[%lu]", &inode) != 1) {
            continue;
        }
        auto found = sockets.find(inode);
        if (found != sockets.end()) {
            uint32_t uid = 0;
            if (!ProcessUid(pid, uid)) {
                return; // gone meanwhile: its sockets are nobody's display
            }
            servers.push_back({found->second, AuthFileOf(CommandLineOf(pid)), uid});
            sockets.erase(found);
        }
    }
}

bool ToAccount(const PasswdEntry& entry, DesktopAccount& account) {
    account.name = entry.name;
    account.uid = entry.uid;
    account.home = entry.home;
    return true;
}

} // namespace

bool SystemDesktop::LogindRuns() {
    const SdLogin* sd = OpenSdLogin();
    // logind always keeps seat0 while it runs; its folder alone may be left over.
    return sd != nullptr && sd->getSeats(nullptr) > 0;
}

std::vector<LogindSession> SystemDesktop::Sessions() {
    std::vector<LogindSession> sessions;
    const SdLogin* sd = OpenSdLogin();
    if (sd == nullptr) {
        return sessions;
    }
    char** ids = nullptr;
    const int count = sd->getSessions(&ids);
    for (const std::string& id : TakeList(count, ids)) {
        LogindSession session;
        session.id = id;
        uid_t uid = 0;
        if (sd->sessionUid(id.c_str(), &uid) < 0) {
            continue; // gone since the list was made
        }
        session.uid = uid;
        session.seat = SessionText(sd->sessionSeat, id);
        session.type = SessionText(sd->sessionType, id);
        session.className = SessionText(sd->sessionClass, id);
        session.state = SessionText(sd->sessionState, id);
        session.display = SessionText(sd->sessionDisplay, id);
        session.active = sd->sessionIsActive(id.c_str()) > 0;
        session.remote = sd->sessionIsRemote(id.c_str()) > 0;
        sessions.push_back(session);
    }
    return sessions;
}

std::vector<XServer> SystemDesktop::XServers() {
    std::vector<XServer> servers;
    std::map<unsigned long, int> sockets = ListeningXSockets();
    // The lock file names the server, and looking at that one process is
    // cheap; only sockets whose lock is missing or stale (some sandboxes
    // make none) are looked for in every process.
    std::map<int, unsigned long> byNumber;
    for (const auto& [inode, number] : sockets) {
        byNumber[number] = inode;
    }
    for (const auto& [number, inode] : byNumber) {
        std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
        long pid = 0;
        if (lock >> pid && pid > 0) {
            const std::string process = std::to_string(pid);
            std::map<unsigned long, int> one = {{inode, number}};
            FindSocketHolder(process, one, servers);
            if (one.empty()) {
                sockets.erase(inode);
            }
        }
    }
    if (sockets.empty()) {
        return servers;
    }
    Folder proc(opendir("/proc"));
    if (!proc) {
        return servers;
    }
    while (!sockets.empty()) {
        dirent* process = readdir(proc.get());
        if (process == nullptr) {
            break;
        }
        const std::string pid = process->d_name;
        if (pid.find_first_not_of("0123456789") == std::string::npos) {
            FindSocketHolder(pid, sockets, servers);
        }
    }
    return servers;
}

bool SystemDesktop::AccountByName(const std::string& name, DesktopAccount& account) {
    PasswdEntry entry;
    return Succeeded(PasswdDatabase::FindUser(name, entry)) && ToAccount(entry, account);
}

bool SystemDesktop::AccountByUid(uint32_t uid, DesktopAccount& account) {
    PasswdEntry entry;
    return Succeeded(PasswdDatabase::FindUid(uid, entry)) && ToAccount(entry, account);
}

bool SystemDesktop::OwnerOf(const std::string& path, uint32_t& uid) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    uid = status.st_uid;
    return true;
}

std::vector<std::string> SystemDesktop::FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    Folder dir(opendir(folder.c_str()));
    if (!dir) {
        return names;
    }
    while (dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<uint32_t> SystemDesktop::LocalTerminalUsers() {
    std::vector<uint32_t> uids;
    // utmp's records are the logins that login(1) and the display managers
    // made; a record whose process has gone is a stale one.
    setutxent();
    while (const utmpx* record = getutxent()) {
        if (record->ut_type != USER_PROCESS || record->ut_host[0] != '\0' ||
            (record->ut_pid > 0 && ::kill(record->ut_pid, 0) != 0 && errno == ESRCH)) {
            continue;
        }
        const std::string line(record->ut_line, strnlen(record->ut_line, sizeof record->ut_line));
        if (line.rfind("tty", 0) != 0 && line != "console") {
            continue;
        }
        const std::string name(record->ut_user, strnlen(record->ut_user, sizeof record->ut_user));
        PasswdEntry entry;
        if (Succeeded(PasswdDatabase::FindUser(name, entry))) {
            uids.push_back(entry.uid);
        }
    }
    endutxent();
    return uids;
}

bool SystemDesktop::IsNormalAccount(uint32_t uid) {
    const LoginDefs range = LoginDefs::Read();
    return uid >= range.UidMin() && uid <= range.UidMax();
}

} // namespace platform
