#include "setup/script/SetupMessageBoxHandler.h"

#include <QMessageBox>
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

SetupMessageBoxHandler::SetupMessageBoxHandler() {
    if (MessagesToStandardError()) {
        return;
    }
    m_previous = platform::SetMessageHandler(&SetupMessageBoxHandler::Show);
    m_installed = true;
}

SetupMessageBoxHandler::~SetupMessageBoxHandler() {
    if (m_installed) {
        platform::SetMessageHandler(m_previous);
    }
}

platform::MessageAnswer SetupMessageBoxHandler::Show(const platform::MessageRequest& request) {
    auto* owner = static_cast<QWidget*>(request.owner);
    QMessageBox box(ToQt(request.icon), QString::fromStdU16String(request.caption),
                    QString::fromStdU16String(request.text), ToQt(request.buttons), owner);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    return FromQt(box.exec());
}
