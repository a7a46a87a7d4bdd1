#include "setup/toolkit/FrameWindow.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

FrameWindow::FrameWindow() {
    setObjectName(QStringLiteral("SetupFrame"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(800, 600);
    if (QScreen* screen = this->screen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void FrameWindow::SetBitmap(const QPixmap& bitmap) {
    m_bitmap = bitmap;
    update();
}

bool FrameWindow::TakeQuitMessage() {
    const bool posted = m_quitPosted;
    m_quitPosted = false;
    return posted;
}

void FrameWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0, 0, 255));
    shade.setColorAt(1, QColor(0, 0, 32));
    painter.fillRect(rect(), shade);
    if (!m_bitmap.isNull()) {
        painter.drawPixmap(16, 16, m_bitmap);
    }
}

void FrameWindow::closeEvent(QCloseEvent* event) {
    // The frame lives until the toolkit is shut down; closing it only asks
    // setup to end. The dialog waiting for the user is closed as if
    // cancelled, so the script reaches the queue and the quit message.
    event->ignore();
    m_quitPosted = true;
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible()) {
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
    }
}
