// The entry points of the dialog library "mscuistf.dll": one dialog
// procedure for each kind of dialog, and the bitmap resources.

#include "setup/mscuistf/DialogTemplates.h"
#include "setup/mscuistf/EventScript.h"
#include "setup/mscuistf/SetupDialog.h"
#include "setup/toolkit/DialogLibrary.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#define STF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum class Kind {
    Stacked, // stays on the toolkit's stack and sets "DLGEVENT"
    Edit,    // the same, with the edit field's symbols
    Help,    // modal over its owner; sets nothing
};

// The dialog a procedure runs: the one to reuse, or a new one of the
// template. Null when the template is unknown or does not suit the kind.
SetupDialog* DialogFor(const StfDialogHost& host, Kind kind) {
    if (auto* reuse =
            qobject_cast<SetupDialog*>(static_cast<QObject*>(static_cast<QWidget*>(host.reuse)));
        reuse != nullptr && reuse->TemplateNumber() == host.templateNumber) {
        return reuse;
    }
    const DialogTemplate* layout = FindDialogTemplate(host.templateNumber);
    if (layout == nullptr || (kind == Kind::Edit) != layout->edit) {
        EventScript::Trace(host.templateNumber, "!no such dialog");
        return nullptr;
    }
    auto* dialog = new SetupDialog(*layout, static_cast<QWidget*>(host.parent));
    if (kind == Kind::Help) {
        dialog->setWindowModality(Qt::WindowModal);
    }
    return dialog;
}

void* RunDialog(StfDialogHost* host, Kind kind) {
    if (host == nullptr || host->getSymbol == nullptr || host->setSymbol == nullptr) {
        return nullptr;
    }
    SetupDialog* dialog = DialogFor(*host, kind);
    if (dialog == nullptr) {
        return nullptr;
    }
    const bool reused = dialog == host->reuse;
    if (!dialog->Run(*host, kind == Kind::Edit, kind != Kind::Help)) {
        if (!reused) {
            delete dialog;
        }
        return nullptr;
    }
    if (kind == Kind::Help) {
        dialog->hide();
    }
    return static_cast<QWidget*>(dialog);
}

// Bitmap 1: the product's banner on the frame, drawn rather than stored.
void PaintBanner(QImage& image) {
    image = QImage(360, 96, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A clock face: the service runs commands at their times.
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(QColor(0, 0, 128));
    painter.drawEllipse(QPoint(48, 48), 36, 36);
    painter.drawLine(QPoint(48, 48), QPoint(48, 22));
    painter.drawLine(QPoint(48, 48), QPoint(68, 56));
    QFont title(QStringLiteral("Arial"), 26, QFont::Bold);
    painter.setFont(title);
    painter.drawText(QRect(100, 8, 260, 48), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("kelvand"));
    QFont maker(QStringLiteral("Arial"), 12, QFont::Normal, true);
    painter.setFont(maker);
    painter.drawText(QRect(100, 54, 260, 30), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Quendel Software cron daemon"));
}

} // namespace

STF_EXPORT void* FInfoDlgProc(StfDialogHost* host) {
    return RunDialog(host, Kind::Stacked);
}

STF_EXPORT void* FQuitDlgProc(StfDialogHost* host) {
    return RunDialog(host, Kind::Stacked);
}

STF_EXPORT void* FInfo0DlgProc(StfDialogHost* host) {
    return RunDialog(host, Kind::Stacked);
}

STF_EXPORT void* FEditDlgProc(StfDialogHost* host) {
    return RunDialog(host, Kind::Edit);
}

STF_EXPORT void* FHelpDlgProc(StfDialogHost* host) {
    return RunDialog(host, Kind::Help);
}

STF_EXPORT int StfLoadBitmap(int number, void* image) {
    if (number != 1 || image == nullptr) {
        return 0;
    }
    PaintBanner(*static_cast<QImage*>(image));
    return 1;
}
