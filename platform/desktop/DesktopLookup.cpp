// The choice of the interactive desktop, over whatever the system tells.
#include "platform/desktop/DesktopLookup.h"

#include <algorithm>
#include <tuple>

namespace platform {

namespace {

bool IsGraphical(const LogindSession& session) {
    return session.type == "x11" || session.type == "wayland";
}

// A session that shows a user's desktop at a seat of this computer.
bool IsConsoleDesktop(const LogindSession& session) {
    return !session.seat.empty() && !session.remote && session.className == "user" &&
           session.state != "closing" && IsGraphical(session);
}

// Sorts the console's desktop first: the session in front, then seat0's,
// then the oldest.
bool ComesFirst(const LogindSession& a, const LogindSession& b) {
    // false sorts before true, so the negated flags put active sessions and seat0 in front.
    // Comparing the length before the text gives number order for plain numeric ids: "9" comes
    // before "10", which text order alone would reverse.
    return std::make_tuple(!a.active, a.seat != "seat0", a.id.size(), a.id) <
           std::make_tuple(!b.active, b.seat != "seat0", b.id.size(), b.id);
}

std::string RuntimeDirOf(uint32_t uid) {
    return "/run/user/" + std::to_string(uid);
}

// The compositor's socket in a runtime folder: wayland-0 when there, else
// the first other one by name. Lock files are not sockets.
std::string WaylandSocketIn(const std::string& runtimeDir, DesktopFacts& facts) {
    std::vector<std::string> sockets;
    for (const std::string& name : facts.FolderEntries(runtimeDir)) {
        // "wayland-0.lock" also begins with "wayland-", so the ending has to be tested as well.
        const bool lock = name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
        if (name.rfind("wayland-", 0) == 0 && !lock) {
            sockets.push_back(name);
        }
    }
    if (std::find(sockets.begin(), sockets.end(), "wayland-0") != sockets.end()) {
        return "wayland-0";
    }
    // This is text order, so "wayland-10" comes before "wayland-2".
    std::sort(sockets.begin(), sockets.end());
    return sockets.empty() ? std::string() : sockets.front();
}

// The server of a local X display, or nullptr when none of this machine
// serves it.
const XServer* ServerOf(const std::string& display, const std::vector<XServer>& servers) {
    int number = 0;
    if (!LocalDisplayNumber(display, number)) {
        return nullptr;
    }
    for (const XServer& server : servers) {
        if (server.number == number) {
            return &server;
        }
    }
    return nullptr;
}

bool FromLogind(const DesktopSettings& settings, DesktopFacts& facts, InteractiveDesktop& desktop) {
    DesktopAccount wanted;
    if (!settings.user.empty() && !facts.AccountByName(settings.user, wanted)) {
        return false;
    }
    std::vector<LogindSession> sessions = facts.Sessions();
    std::sort(sessions.begin(), sessions.end(), ComesFirst);
    std::vector<XServer> servers;
    bool serversRead = false;
    for (const LogindSession& session : sessions) {
        if (!IsConsoleDesktop(session) || (!settings.user.empty() && session.uid != wanted.uid)) {
            continue;
        }
        if (!session.display.empty() && !serversRead) {
            servers = facts.XServers();
            serversRead = true;
        }
        // Another account's server on the session's display number would
        // see every window opened there.
        const XServer* server = ServerOf(session.display, servers);
        if (server != nullptr && server->serverUid != 0 && server->serverUid != session.uid) {
            continue;
        }
        InteractiveDesktop found;
        found.display = session.display;
        DesktopAccount account;
        if (facts.AccountByUid(session.uid, account)) {
            found.user = account.name;
        }
        if (session.type == "wayland") {
            found.runtimeDir = RuntimeDirOf(session.uid);
            found.waylandDisplay = WaylandSocketIn(found.runtimeDir, facts);
        }
        // A session that tells no way to reach it is no desktop to show on.
        if (found.display.empty() && found.waylandDisplay.empty()) {
            continue;
        }
        desktop = found;
        return true;
    }
    return false;
}

bool FromXServers(const DesktopSettings& settings, DesktopFacts& facts,
                  InteractiveDesktop& desktop) {
    DesktopAccount wanted;
    if (!settings.user.empty() && !facts.AccountByName(settings.user, wanted)) {
        return false;
    }
    std::vector<XServer> servers = facts.XServers();
    std::sort(servers.begin(), servers.end(),
              [](const XServer& a, const XServer& b) { return a.number < b.number; });
    std::vector<uint32_t> atTerminals;
    bool terminalsRead = false;
    for (const XServer& server : servers) {
        uint32_t owner = 0;
        const bool owned = !server.authFile.empty() && facts.OwnerOf(server.authFile, owner);
        if (!settings.user.empty()) {
            if (!owned || owner != wanted.uid ||
                (server.serverUid != 0 && server.serverUid != wanted.uid)) {
                continue;
            }
        } else if (server.serverUid != 0) {
            // Anybody can start an X server; only the console's own counts.
            if (!terminalsRead) {
                atTerminals = facts.LocalTerminalUsers();
                terminalsRead = true;
            }
            const bool atConsole = std::find(atTerminals.begin(), atTerminals.end(), owner) !=
                                   atTerminals.end();
            if (!owned || owner != server.serverUid || !facts.IsNormalAccount(owner) ||
                !atConsole) {
                continue;
            }
        }
        InteractiveDesktop found;
        found.display = ":" + std::to_string(server.number);
        found.xauthority = server.authFile;
        DesktopAccount account;
        if (owned && facts.AccountByUid(owner, account)) {
            found.user = account.name;
        }
        desktop = found;
        return true;
    }
    return false;
}

// The authority file of an X display: its local server's, else the user's
// own when there is one.
std::string AuthorityFor(const std::string& display, const DesktopAccount* user,
                         DesktopFacts& facts) {
    int number = 0;
    // The number is compared, not the text, so ":0", ":0.1" and "unix:0" all find server 0.
    if (LocalDisplayNumber(display, number)) {
        for (const XServer& server : facts.XServers()) {
            if (server.number == number && !server.authFile.empty()) {
                return server.authFile;
            }
        }
    }
    uint32_t owner = 0;
    // OwnerOf serves as the test that the file is there; the owner it reports is not used.
    if (user != nullptr && !user->home.empty() &&
        facts.OwnerOf(user->home + "/.Xauthority", owner)) {
        return user->home + "/.Xauthority";
    }
    return {};
}

} // namespace

// Accepts ":N" and "unix:N", each with an optional ".SCREEN", and refuses a display with another
// host name such as "host:0". `number` is written only on success.
bool LocalDisplayNumber(const std::string& display, int& number) {
    std::string rest;
    if (display.rfind(":", 0) == 0) {
        rest = display.substr(1);
    } else if (display.rfind("unix:", 0) == 0) {
        rest = display.substr(5);
    } else {
        return false;
    }
    const std::size_t digits = rest.find_first_not_of("0123456789");
    const std::string n = rest.substr(0, digits);
    // Six digits at most keep std::stoi from overflowing and throwing. Only a dot may follow them:
    // ":1.0" gives 1, while ":1x" is refused.
    if (n.empty() || n.size() > 6 || (digits != std::string::npos && rest[digits] != '.')) {
        return false;
    }
    number = std::stoi(n);
    return true;
}

// Picks a desktop first, then fills its gaps. `desktop` is assigned only at the end, so it keeps
// its content when nothing is found.
bool LookUpDesktop(const DesktopSettings& settings, DesktopFacts& facts,
                   InteractiveDesktop& desktop) {
    if (settings.display == "none") {
        return false;
    }
    InteractiveDesktop found;
    // Either display setting replaces the search completely, and its user is taken over unchecked.
    // Otherwise only one source is asked: when logind runs but offers no match, the X servers are
    // not tried.
    if (!settings.display.empty() || !settings.waylandDisplay.empty()) {
        found.display = settings.display;
        found.waylandDisplay = settings.waylandDisplay;
        found.user = settings.user;
    } else if (facts.LogindRuns() ? !FromLogind(settings, facts, found)
                                  : !FromXServers(settings, facts, found)) {
        return false;
    }

    DesktopAccount account;
    const bool known = !found.user.empty() && facts.AccountByName(found.user, account);
    // Configured values go in before the gaps are filled, so a set authority file wins over a
    // found one and spares the lookup.
    if (!settings.xauthority.empty()) {
        found.xauthority = settings.xauthority;
    }
    if (!found.display.empty() && found.xauthority.empty()) {
        found.xauthority = AuthorityFor(found.display, known ? &account : nullptr, facts);
    }
    if (!settings.runtimeDir.empty()) {
        found.runtimeDir = settings.runtimeDir;
    }
    // Serves a Wayland display that came from the settings, as FromLogind has already set the
    // folder for its own. The path needs a uid, so without a known user it stays empty.
    if (!found.waylandDisplay.empty() && found.runtimeDir.empty() && known) {
        found.runtimeDir = RuntimeDirOf(account.uid);
    }
    desktop = found;
    return true;
}

} // namespace platform
