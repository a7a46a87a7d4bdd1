#include "qtui/QtMessageBoxHandler.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QMessageBox::Icon ToQt(platform::MessageIcon icon) {
    switch (icon) {
    case platform::MessageIcon::Information:
        return QMessageBox::Information;
    case platform::MessageIcon::Exclamation:
        return QMessageBox::Warning;
    case platform::MessageIcon::Question:
        return QMessageBox::Question;
    case platform::MessageIcon::Error:
        return QMessageBox::Critical;
    case platform::MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQt(platform::MessageButtons buttons) {
    switch (buttons) {
    case platform::MessageButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case platform::MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case platform::MessageButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case platform::MessageButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case platform::MessageButtons::Ok:
        break;
    }
    return QMessageBox::Ok;
}

QMessageBox::StandardButton FirstButton(platform::MessageButtons buttons) {
    switch (buttons) {
    case platform::MessageButtons::YesNo:
    case platform::MessageButtons::YesNoCancel:
        return QMessageBox::Yes;
    case platform::MessageButtons::RetryCancel:
        return QMessageBox::Retry;
    default:
        return QMessageBox::Ok;
    }
}

platform::MessageAnswer FromQt(int button) {
    switch (button) {
    case QMessageBox::Cancel:
        return platform::MessageAnswer::Cancel;
    case QMessageBox::Yes:
        return platform::MessageAnswer::Yes;
    case QMessageBox::No:
        return platform::MessageAnswer::No;
    case QMessageBox::Retry:
        return platform::MessageAnswer::Retry;
    default:
        return platform::MessageAnswer::Ok;
    }
}

// A box as narrow as its text would cut its own caption in the title bar;
// the layout is widened so that the caption, the icon and the title bar's
// buttons fit.
void KeepCaptionWhole(QMessageBox& box, const QString& caption) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    // Room for the window menu, three title-bar buttons and the frame.
    constexpr int TitleBarExtras = 160;
    const int width =
        QFontMetrics(QApplication::font()).horizontalAdvance(caption) * 3 / 2 + TitleBarExtras;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

bool MessagesToStandardError() {
    const char* setting = std::getenv("KV_MESSAGES_TO_STDERR");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

platform::MessageAnswer Show(const platform::MessageRequest& request,
                             const QtMessageBoxHandler::Options& options) {
    const QString caption = request.caption.empty() && !options.defaultCaption.isEmpty()
                                ? options.defaultCaption
                                : QString::fromStdU16String(request.caption);
    auto* owner = static_cast<QWidget*>(request.owner);
    QMessageBox box(ToQt(request.icon), caption, QString::fromStdU16String(request.text),
                    ToQt(request.buttons), owner);
    box.setTextFormat(Qt::PlainText);
    if (!request.details.empty()) {
        const QString details = QString::fromStdU16String(request.details);
        box.setDetailedText(details);
        // Whoever started the program from a terminal, or reads its log,
        // sees the explanation too.
        std::fprintf(stderr, "%s: %s\n%s\n", qPrintable(caption),
                     qPrintable(QString::fromStdU16String(request.text)), qPrintable(details));
    }
    KeepCaptionWhole(box, caption);
    if (request.secondButtonIsDefault) {
        box.setDefaultButton(request.buttons == platform::MessageButtons::YesNo ||
                                     request.buttons == platform::MessageButtons::YesNoCancel
                                 ? QMessageBox::No
                                 : QMessageBox::Cancel);
    } else if (options.firstButtonIsDefault) {
        box.setDefaultButton(FirstButton(request.buttons));
    }
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    if (!options.reactivatePreviousWindow) {
        return FromQt(box.exec());
    }
    // A caller that moves the focus after the message (the editor's entry
    // dialog's checks) then moves it in an active window. Activation comes
    // through the event loop, so a dialog just opened may not be active yet
    // when its first click brings a message: the window the message belongs
    // to stands in for it.
    QPointer<QWidget> previous = QApplication::activeWindow();
    if (previous == nullptr) {
        previous = owner != nullptr ? owner->window() : QApplication::activeModalWidget();
    }
    const int answer = box.exec();
    if (previous != nullptr && previous->isVisible()) {
        previous->activateWindow();
    }
    return FromQt(answer);
}

} // namespace

QtMessageBoxHandler::QtMessageBoxHandler(const Options& options) {
    if (MessagesToStandardError()) {
        return;
    }
    m_previous = platform::SetMessageHandler(
        [options](const platform::MessageRequest& request) { return Show(request, options); });
    m_installed = true;
}

QtMessageBoxHandler::~QtMessageBoxHandler() {
    if (m_installed) {
        platform::SetMessageHandler(m_previous);
    }
}
