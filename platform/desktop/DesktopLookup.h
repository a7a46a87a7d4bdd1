#pragma once

#include "platform/desktop/InteractiveDesktop.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The desktop.* settings of platform.conf; an empty field is not set.
struct DesktopSettings {
    std::string display;        // desktop.display; "none": no desktop at all
    std::string xauthority;     // desktop.xauthority
    std::string waylandDisplay; // desktop.wayland_display
    std::string runtimeDir;     // desktop.runtime_dir
    std::string user;           // desktop.user: the console user, by name
};

// One session as systemd-logind keeps it.
struct LogindSession {
    std::string id;
    uint32_t uid = 0;
    std::string seat;      // empty: a session without a seat (ssh, cron)
    std::string type;      // "x11", "wayland", "tty", ...
    std::string className; // "user", "greeter", ...
    std::string state;     // "online", "active", "closing"
    bool active = false;   // the session in front on its seat
    bool remote = false;
    std::string display; // the X display logind records, if any
};

// An X server listening on a local display.
struct XServer {
    int number = 0;         // the N of ":N"
    std::string authFile;   // its -auth file; empty when it has none
    uint32_t serverUid = 0; // the account the server process runs as
};

// An account as the desktop lookup needs it.
struct DesktopAccount {
    std::string name;
    uint32_t uid = 0;
    std::string home;
};

// What the lookup reads of the system, behind one interface so that the
// choice itself can be tried on any state of sessions, servers and files.
class DesktopFacts {
public:
    virtual ~DesktopFacts() = default;
    // True when systemd-logind runs (it then knows every seat's sessions).
    virtual bool LogindRuns() = 0;
    virtual std::vector<LogindSession> Sessions() = 0;
    // The X servers with a listening socket, in any order.
    virtual std::vector<XServer> XServers() = 0;
    virtual bool AccountByName(const std::string& name, DesktopAccount& account) = 0;
    virtual bool AccountByUid(uint32_t uid, DesktopAccount& account) = 0;
    // The owner of a file; false when it does not exist.
    virtual bool OwnerOf(const std::string& path, uint32_t& uid) = 0;
    // The names in a folder; empty when it cannot be read.
    virtual std::vector<std::string> FolderEntries(const std::string& folder) = 0;
    // The accounts logged on at a terminal of this computer (a virtual
    // console or the system console, not a remote or pseudo terminal).
    virtual std::vector<uint32_t> LocalTerminalUsers() = 0;
    // Whether the uid is in the range of normal accounts (login.defs).
    virtual bool IsNormalAccount(uint32_t uid) = 0;
};

// The choice of FindInteractiveDesktop over `settings` and `facts`: false
// when there is no desktop, `desktop` left as it was.
//
// desktop.display or desktop.wayland_display names the desktop: no session
// is looked for. Otherwise the console's session is (only desktop.user's,
// when that is set): with logind, the graphical (x11 or wayland) session of
// class user on a seat, the active one first, then seat0's, then the lowest
// id; a greeter, a remote session or one closing is not a desktop; nor is
// one whose display's server runs as another account than root or the
// session's. Without logind, the X server of the lowest display that runs
// as root or as the console's account: desktop.user's when that is set
// (whose authority file it must own), else the owner of the server's
// authority file when the server runs as that owner and the owner is a
// normal account logged on at a local terminal. A user's own Xvfb is no
// console, whatever its number. The user is the authority file's owner. desktop.xauthority and desktop.runtime_dir always replace what was
// found; missing, XAUTHORITY is the X server's authority file, else the
// user's ~/.Xauthority when it exists, and XDG_RUNTIME_DIR is
// /run/user/<uid> of the user. A Wayland session's display is wayland-0 of
// its runtime folder when there, else the first other wayland-* socket.
bool LookUpDesktop(const DesktopSettings& settings, DesktopFacts& facts,
                   InteractiveDesktop& desktop);

// The N of an X display name of this machine (":N", ":N.S", "unix:N");
// false for a display of another host or a name of no display.
bool LocalDisplayNumber(const std::string& display, int& number);

} // namespace platform
