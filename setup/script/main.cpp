// setup, the installer of kelvand2 and kelvedit2. Started from the folder of
// the installation medium, which must lie on a drive of the computer.

#include "setup/script/SetupMessageBoxHandler.h"
#include "setup/script/SetupScript.h"

#include <QApplication>

#include <cstdlib>
#include <string>

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

int main(int argc, char* argv[]) {
    // A run that a script answers needs no screen: without one it would
    // abort before installing anything. A platform chosen explicitly wins.
    if (std::getenv("MSCUISTF_SCRIPT") != nullptr && !IsSet("DISPLAY") &&
        !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("setup"));
    SetupMessageBoxHandler messages;
    // The arguments go whole to the toolkit, as one command line.
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    SetupScript script;
    return script.Run(commandLine);
}
