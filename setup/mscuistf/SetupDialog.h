#pragma once

#include "setup/mscuistf/DialogTemplates.h"
#include "setup/mscuistf/EventScript.h"
#include "setup/toolkit/DialogLibrary.h"

#include <QDialog>

#include <vector>

class QEventLoop;
class QLabel;
class QLineEdit;
class QPushButton;

// One dialog of the library, laid out from its template. It runs until a
// button, Escape or its window's close button ends it (the last two set
// "CANCEL"), then stays on screen, inert, until the toolkit removes it; it
// can be run again while it is at the top of the toolkit's dialog stack.
class SetupDialog : public QDialog {
    Q_OBJECT

public:
    SetupDialog(const DialogTemplate& layout, QWidget* parent);

    int TemplateNumber() const { return m_layout.number; }

    // Runs the dialog once. With `useEditSymbols` the edit field starts from
    // "EditTextIn" the first time (the cursor placed as "EditFocus" says)
    // and leaves its text in "EditTextOut"; with `setEvent` the event goes
    // to "DLGEVENT". The trace line of an edit dialog ends with its text,
    // that of a dialog with a detail line (400) with the detail.
    // False when the dialog could not be shown.
    bool Run(StfDialogHost& host, bool useEditSymbols, bool setEvent);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Finish(const QString& event);
    void ShowHelp();
    void SetInert(bool inert);
    // Answers for the user from the event script.
    void ApplyStep(const EventScript::Step& step);
    // The template's text with the line of its detail symbol, if any.
    QString FullText(const StfDialogHost& host) const;

    const DialogTemplate& m_layout;
    QLabel* m_text = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_help = nullptr;
    std::vector<QPushButton*> m_buttons;
    StfDialogHost* m_host = nullptr; // while running
    QEventLoop* m_loop = nullptr;    // while running
    QString m_event;
    bool m_scriptFailed = false;
    bool m_shown = false; // run at least once
};
