// kelvedit2, the schedule editor of the kelvand2 service. It takes no
// arguments but --help and --version, and keeps no settings of its own.

#include "editor/CKelveditApp.h"
#include "editor/EditorStyle.h"
#include "editor/MessageBoxHandler.h"
#include "editor/Resources.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version are answered before Qt looks for a display, so
// they work in a terminal without one. Other arguments are Qt's own
// (-style) and go to QApplication as before. Returns -1 to go on.
int AnswerWithoutDisplay(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: kelvedit2 [--help] [--version]\n"
                        "The schedule editor of the kelvand2 service: opens the local computer\n"
                        "and shows its accounts and their entries. See kelvedit2(1).\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kelvedit2 2.0 (build 215)\n");
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (const int status = AnswerWithoutDisplay(argc, argv); status >= 0) {
        return status;
    }
    // Before QApplication, which takes -style out of argv.
    const bool userChoseStyle = EditorStyle::UserChoseStyle(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(AppTitle());
    MessageBoxHandler messages;
    CKelveditApp editor(EnumerateAllAccounts, userChoseStyle);
    if (!editor.InitInstance()) {
        return 1;
    }
    return QApplication::exec();
}
