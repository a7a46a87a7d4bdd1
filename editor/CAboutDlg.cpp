/*
 * Builds a fixed-size box from template coordinates and shows a version and a build text in it.
 * The constructor leaves those two fields empty; DoModal fills them from the public members just
 * before the box opens, so a caller may change the members up to then.
 */
#include "editor/CAboutDlg.h"

#include "editor/DialogUnits.h"
#include "editor/ResourceImages.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

// Template 100, in dialog units.
constexpr int TemplateWidth = 217;
constexpr int TemplateHeight = 55;

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About kelvedit"));
    // Set before the units are made, since they are computed from the dialog's font.
    setFont(DialogUnits::TemplateFont());
    DialogUnits du(font());
    setFixedSize(du.Size(TemplateWidth, TemplateHeight));

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap::fromImage(ResourceImages::ProgramIcon()));
    icon->setGeometry(du.Rect(11, 17, 20, 20));

    auto* versionLabel = new QLabel(QStringLiteral("kelvedit Version"), this);
    versionLabel->setGeometry(du.Rect(40, 10, 60, 8));
    m_versionField = new QLabel(this);
    m_versionField->setObjectName(QStringLiteral("ctl1013"));
    m_versionField->setGeometry(du.Rect(100, 10, 40, 8));

    auto* buildLabel = new QLabel(QStringLiteral("Build:"), this);
    buildLabel->setGeometry(du.Rect(40, 25, 25, 8));
    m_buildField = new QLabel(this);
    m_buildField->setObjectName(QStringLiteral("ctl1014"));
    m_buildField->setGeometry(du.Rect(65, 25, 40, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setDefault(true);
    ok->setGeometry(du.Rect(176, 6, 32, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns 1 for OK and 2 when the box is closed in another way, such as with Escape.
int CAboutDlg::DoModal() {
    OnInitDialog();
    return exec() == QDialog::Accepted ? 1 : 2;
}

// Does not open the box, so the fields can be filled without running it.
void CAboutDlg::OnInitDialog() {
    m_versionField->setText(m_version);
    m_buildField->setText(m_build);
}
