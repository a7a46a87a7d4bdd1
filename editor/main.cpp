// kelvedit2, the schedule editor of the kelvand2 service. It takes no
// command-line arguments and keeps no settings of its own.

#include "editor/CKelveditApp.h"
#include "editor/EditorStyle.h"
#include "editor/MessageBoxHandler.h"
#include "editor/Resources.h"

#include <QApplication>

int main(int argc, char* argv[]) {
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
