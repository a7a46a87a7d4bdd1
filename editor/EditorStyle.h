#pragma once

#include <QProcessEnvironment>
#include <QStringList>

// The look of the program. The dialog templates were laid out for the
// classic look (small check marks, group titles on the frame, dotted tree
// lines), which the editor takes unless the user chose a Qt style: the
// -style option, QT_STYLE_OVERRIDE, or a desktop's platform theme
// (QT_QPA_PLATFORMTHEME, or a desktop session whose theme Qt follows).
class EditorStyle {
public:
    // `arguments` as main() received them: Qt takes -style out of argv.
    static bool UserChoseStyle(const QStringList& arguments,
                               const QProcessEnvironment& environment);
    static bool UserChoseStyle(int argc, char** argv);
    // Sets the classic look unless the user chose a style.
    static void Apply(bool userChoseStyle);
};
