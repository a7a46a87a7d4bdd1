#pragma once

#include <string>

namespace platform {

// The graphical session at the computer's console: where a program started
// shown opens its windows. An X desktop, a Wayland desktop, or both (a
// Wayland session that also runs an X server for older programs).
struct InteractiveDesktop {
    std::string display;        // DISPLAY of its X server; empty: no X desktop
    std::string xauthority;     // XAUTHORITY, the X server's authority file; empty: none known
    std::string waylandDisplay; // WAYLAND_DISPLAY, the compositor's socket in runtimeDir
    std::string runtimeDir;     // XDG_RUNTIME_DIR of the console user
    std::string user;           // the console user; empty when not known
};

} // namespace platform
