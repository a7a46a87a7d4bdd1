// kelvedit2-icons OUTDIR: writes the program's icon for the desktop's menu,
// OUTDIR/SIZExSIZE/apps/kelvedit2.png for each size of the hicolor theme
// that menus and launchers ask for. Needs no display.

#include "editor/ResourceImages.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvedit2-icons OUTDIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        const QString file = folder + QStringLiteral("/kelvedit2.png");
        if (!QDir().mkpath(folder) || !ResourceImages::ProgramIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "kelvedit2-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
