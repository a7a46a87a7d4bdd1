/*
 * Shows the copy's progress and records a wish to quit, without doing any copying itself. The
 * copying code pushes the file name and share in and polls the quit flag, which changes only while
 * that code lets Qt process events.
 */
#include "setup/toolkit/CopyProgressDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kBarSteps = 1000;
}

CopyProgressDialog::CopyProgressDialog(QWidget* frame) : QDialog(frame) {
    setObjectName(QStringLiteral("CopyProgress"));
    setWindowTitle(QStringLiteral("Copying Files"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Setup is copying files to your computer."), this));
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("CurrentFile"));
    m_file->setMinimumWidth(360);
    layout->addWidget(m_file);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("Progress"));
    m_bar->setRange(0, kBarSteps);
    m_bar->setValue(0);
    layout->addWidget(m_bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* exit = new QPushButton(QStringLiteral("E&xit Setup"), this);
    exit->setObjectName(QStringLiteral("EXIT"));
    connect(exit, &QPushButton::clicked, this, &CopyProgressDialog::reject);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
}

void CopyProgressDialog::SetCurrentFile(const QString& file) {
    m_file->setText(file);
}

// Clamped because the bytes copied can exceed the total summed beforehand, for instance when a
// file grew. A share of 0.4567 sets the bar to 456.
void CopyProgressDialog::SetProgress(double share) {
    m_bar->setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * kBarSteps));
}

// Whole percent, rounded down: a bar value of 456 gives 45.
int CopyProgressDialog::Percent() const {
    return m_bar->value() * 100 / kBarSteps;
}

// QDialog routes Escape and closing the window here too. The base method is not called, as it
// would hide the dialog.
void CopyProgressDialog::reject() {
    // The window stays until the script removes it; it only records the wish.
    m_quitRequested = true;
}
