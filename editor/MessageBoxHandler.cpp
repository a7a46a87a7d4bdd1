#include "editor/MessageBoxHandler.h"

#include "editor/Resources.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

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

// The first button of each set is the default, as on the platform.
QMessageBox::StandardButton DefaultButton(platform::MessageButtons buttons) {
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

bool MessagesToStandardError() {
    const char* setting = std::getenv("KV_MESSAGES_TO_STDERR");
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

} // namespace

MessageBoxHandler::MessageBoxHandler() {
    if (MessagesToStandardError()) {
        return;
    }
    m_previous = platform::SetMessageHandler(&MessageBoxHandler::Show);
    m_installed = true;
}

MessageBoxHandler::~MessageBoxHandler() {
    if (m_installed) {
        platform::SetMessageHandler(m_previous);
    }
}

platform::MessageAnswer MessageBoxHandler::Show(const platform::MessageRequest& request) {
    QString caption =
        request.caption.empty() ? AppTitle() : QString::fromStdU16String(request.caption);
    QMessageBox box(ToQt(request.icon), caption, QString::fromStdU16String(request.text),
                    ToQt(request.buttons), static_cast<QWidget*>(request.owner));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(DefaultButton(request.buttons));
    // Without an owner the box is modal for the whole program.
    box.setWindowModality(request.owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // When the box goes, the window that was active before it is active
    // again, as on the platform, so a caller that moves the focus after the
    // message (the entry dialog's checks) moves it in an active window.
    QPointer<QWidget> previous = QApplication::activeWindow();
    int answer = box.exec();
    if (previous != nullptr && previous->isVisible()) {
        previous->activateWindow();
    }
    return FromQt(answer);
}
