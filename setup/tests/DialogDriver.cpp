#include "DialogDriver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
// Beyond this the person gives up: closes setup's frame and confirms the
// failure, so that a test whose dialogs went astray ends instead of hanging.
constexpr int kPatienceMs = 10000;
} // namespace

DialogDriver::DialogDriver() {
    m_clock.start();
    // Every turn of the event loop: setup turns it between copied chunks too.
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &DialogDriver::Poll);
    m_timer.start();
}

void DialogDriver::Click(const QString& window, const QString& button, const QString& text) {
    When(
        window,
        [button, text](QWidget& dialog) {
            if (!text.isNull()) {
                if (auto* edit = dialog.findChild<QLineEdit*>()) {
                    edit->setText(text);
                }
            }
            dialog.findChild<QPushButton*>(button)->click();
        },
        button);
}

void DialogDriver::When(const QString& window, Action action, const QString& readyButton) {
    m_steps.push_back({window, readyButton, std::move(action)});
}

void DialogDriver::Poll() {
    if (!m_gaveUp && m_clock.elapsed() > kPatienceMs && (!Done() || DialogWaiting())) {
        ADD_FAILURE() << (Done() ? std::string("a dialog is left waiting")
                                 : "no window " + m_steps[m_next].window.toStdString() + " came");
        m_gaveUp = true;
        m_next = m_steps.size();
        GiveUp();
    }
    if (Done()) {
        return;
    }
    if (m_busy) {
        return;
    }
    const Step& step = m_steps[m_next];
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != step.window || !widget->isVisible()) {
            continue;
        }
        if (!step.readyButton.isEmpty()) {
            auto* button = widget->findChild<QPushButton*>(step.readyButton);
            if (button == nullptr || !button->isEnabled()) {
                continue;
            }
        }
        ++m_next;
        m_clock.restart();
        // From a timer of its own: the action may run a dialog, and Qt does
        // not fire the polling timer again while it is inside its slot.
        QPointer<QWidget> target(widget);
        Action action = step.action;
        QTimer::singleShot(0, this, [target, action] {
            if (target != nullptr) {
                action(*target);
            }
        });
        m_busy = true;
        QTimer::singleShot(0, this, [this] { m_busy = false; });
        return;
    }
}

bool DialogDriver::DialogWaiting() const {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName().startsWith(QStringLiteral("Dialog"))) {
            for (QPushButton* button : widget->findChildren<QPushButton*>()) {
                if (button->isEnabled()) {
                    return true;
                }
            }
        }
    }
    return false;
}

void DialogDriver::GiveUp() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("SetupFrame")) {
            widget->close();
        }
    }
    When(
        QStringLiteral("Dialog400"),
        [](QWidget& dialog) {
            dialog.findChild<QPushButton*>(QStringLiteral("CONTINUE"))->click();
        },
        QStringLiteral("CONTINUE"));
}
