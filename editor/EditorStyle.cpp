/*
 * Decides whether the editor takes Qt's classic "Windows" style or leaves Qt's choice alone. The
 * question is put to the arguments and the environment first, and its answer is carried as a bool
 * to Apply, which needs neither.
 */
#include "editor/EditorStyle.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

bool EditorStyle::UserChoseStyle(const QStringList& arguments,
                                 const QProcessEnvironment& environment) {
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-style") || argument == QLatin1String("--style") ||
            argument.startsWith(QLatin1String("-style=")) ||
            argument.startsWith(QLatin1String("--style="))) {
            return true;
        }
    }
    // A variable that is set but empty counts as unset; one that holds text is enough to keep Qt's
    // choice.
    for (const char* variable :
         {"QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP"}) {
        if (!environment.value(QString::fromLatin1(variable)).isEmpty()) {
            return true;
        }
    }
    return false;
}

bool EditorStyle::UserChoseStyle(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return UserChoseStyle(arguments, QProcessEnvironment::systemEnvironment());
}

void EditorStyle::Apply(bool userChoseStyle) {
    if (userChoseStyle) {
        return;
    }
    // Qt returns null for a style it cannot make, and the present style then stays. The
    // application takes ownership of the new one.
    if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(classic);
    }
}
