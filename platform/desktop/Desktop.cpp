// The interactive desktop: the settings, then the system's own word.
#include "platform/desktop/Desktop.h"

#include "platform/desktop/SystemDesktop.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <strings.h>

namespace platform {

namespace {

DesktopSettings ReadSettings() {
    DesktopSettings settings;
    const std::pair<const char*, std::string*> keys[] = {
        {"desktop.display", &settings.display},
        {"desktop.xauthority", &settings.xauthority},
        {"desktop.wayland_display", &settings.waylandDisplay},
        {"desktop.runtime_dir", &settings.runtimeDir},
        {"desktop.user", &settings.user},
    };
    // One read of the file; the last line of a key wins, as for every setting.
    for (const auto& [key, value] : RootSettings(Root::Path())) {
        for (const auto& [name, field] : keys) {
            if (strcasecmp(key.c_str(), name) == 0) {
                *field = value;
            }
        }
    }
    return settings;
}

} // namespace

std::vector<std::string> DesktopVariables(const InteractiveDesktop& desktop) {
    std::vector<std::string> variables;
    const std::pair<const char*, const std::string*> fields[] = {
        {"DISPLAY", &desktop.display},
        {"XAUTHORITY", &desktop.xauthority},
        {"WAYLAND_DISPLAY", &desktop.waylandDisplay},
        {"XDG_RUNTIME_DIR", &desktop.runtimeDir},
    };
    for (const auto& [name, value] : fields) {
        if (!value->empty()) {
            variables.push_back(std::string(name) + "=" + *value);
        }
    }
    return variables;
}

const std::vector<std::string>& DisplayVariableNames() {
    // WAYLAND_SOCKET hands over a connected socket; XDG_RUNTIME_DIR alone
    // leads a Wayland program to the compositor's wayland-0.
    static const std::vector<std::string> names = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                                   "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"};
    return names;
}

Status FindInteractiveDesktop(InteractiveDesktop& desktop) {
    SystemDesktop facts;
    if (!LookUpDesktop(ReadSettings(), facts, desktop)) {
        return Fail(Status::NotFound);
    }
    return Status::Success;
}

} // namespace platform
