#pragma once

#include <QDialog>
#include <QString>

class QLabel;

// The About box, dialog template 100: the program's icon, its version and
// build, and an OK button.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // Runs the box modally; the version and build go into their fields first.
    int DoModal();
    // Puts the version and build into their fields, as on opening.
    void OnInitDialog();

    QString m_version = QStringLiteral("2.0");
    QString m_build = QStringLiteral("215");

private:
    QLabel* m_versionField; // control 1013
    QLabel* m_buildField;   // control 1014
};
