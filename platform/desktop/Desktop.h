#pragma once

#include "platform/common/Status.h"
#include "platform/desktop/InteractiveDesktop.h"

#include <string>
#include <vector>

namespace platform {

// The variables that lead a program to `desktop`, "NAME=value", those of the
// X desktop first. An empty field gives no variable.
std::vector<std::string> DesktopVariables(const InteractiveDesktop& desktop);

// The names of every variable that leads a program to a display. A program
// gets them from the interactive desktop or not at all.
const std::vector<std::string>& DisplayVariableNames();

// Finds the interactive desktop, in this order: the desktop.* settings of
// platform.conf (desktop.display=none: the computer has none), then the
// console user's graphical session as systemd-logind tells it when logind
// runs, otherwise the X server listening on the lowest local display and the
// owner of its authority file. NotFound when there is none; `desktop` is
// then left as it was. Reads the system's state afresh each time.
Status FindInteractiveDesktop(InteractiveDesktop& desktop);

} // namespace platform
