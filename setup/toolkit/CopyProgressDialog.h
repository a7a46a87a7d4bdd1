#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

// The toolkit's progress window of the file copy: the file being copied, a
// bar for the bytes copied of all files, and a button to quit setup.
// Pressing it, Escape or closing the window asks the copy to stop.
class CopyProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit CopyProgressDialog(QWidget* frame);

    void SetCurrentFile(const QString& file);
    // The share of all bytes copied so far, 0 to 1.
    void SetProgress(double share);
    bool QuitRequested() const { return m_quitRequested; }
    int Percent() const;

public slots:
    void reject() override;

private:
    QLabel* m_file = nullptr;
    QProgressBar* m_bar = nullptr;
    bool m_quitRequested = false;
};
