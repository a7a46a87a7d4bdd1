// setup, the installer of kelvand2 and kelvedit2. Started from the folder of
// the installation medium, which must lie on a drive of the computer.

#include "setup/script/SetupMessageBoxHandler.h"
#include "setup/script/SetupScript.h"

#include <QApplication>

#include <string>

int main(int argc, char* argv[]) {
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
