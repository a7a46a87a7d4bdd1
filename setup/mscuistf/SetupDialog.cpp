/*
 * Builds a dialog from its template and runs it in a nested event loop until a button, a close or
 * a script step ends it. Run fetches texts from the host's symbols, takes a script step if a
 * script is active, shows the window and blocks; Finish records the event and quits the loop, and
 * Run then writes the results back as symbols. m_loop and m_host are set only around that loop,
 * which is how the handlers tell that the dialog is live. The window stays up, disabled, when Run
 * returns, and can be run again.
 */
#include "setup/mscuistf/SetupDialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString Symbol(const StfDialogHost& host, const char* name) {
    // The first call, without a buffer, asks for the length; the second fills a buffer one byte
    // longer for the terminating zero, which the resize then drops.
    const size_t length = host.getSymbol(name, nullptr, 0);
    std::string value(length + 1, '\0');
    host.getSymbol(name, value.data(), value.size());
    value.resize(length);
    return QString::fromStdString(value);
}

} // namespace

SetupDialog::SetupDialog(const DialogTemplate& layout, QWidget* parent)
    : QDialog(parent), m_layout(layout) {
    setObjectName(QStringLiteral("Dialog%1").arg(layout.number));
    setWindowTitle(QString::fromUtf8(layout.title));
    auto* column = new QVBoxLayout(this);
    m_text = new QLabel(QString::fromUtf8(layout.text), this);
    m_text->setObjectName(QStringLiteral("Text"));
    m_text->setWordWrap(true);
    m_text->setMinimumWidth(420);
    // FullText can add a symbol's value to the text, and markup in it must not turn the label into
    // rich text.
    m_text->setTextFormat(Qt::PlainText);
    column->addWidget(m_text);
    if (layout.edit) {
        m_edit = new QLineEdit(this);
        m_edit->setObjectName(QStringLiteral("EditText"));
        column->addWidget(m_edit);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (const DialogTemplate::Button& button : layout.buttons) {
        auto* push = new QPushButton(QString::fromUtf8(button.label), this);
        push->setObjectName(QString::fromUtf8(button.event));
        const QString event = QString::fromUtf8(button.event);
        connect(push, &QPushButton::clicked, this, [this, event] { Finish(event); });
        row->addWidget(push);
        m_buttons.push_back(push);
    }
    if (layout.help) {
        m_help = new QPushButton(QStringLiteral("&Help"), this);
        m_help->setObjectName(QStringLiteral("HELP"));
        // Push buttons in a QDialog are auto-default, so without this Enter would press Help while
        // it has the focus.
        m_help->setAutoDefault(false);
        connect(m_help, &QPushButton::clicked, this, &SetupDialog::ShowHelp);
        row->addWidget(m_help);
    }
    if (!m_buttons.empty()) {
        m_buttons.front()->setDefault(true);
    }
    column->addLayout(row);
}

bool SetupDialog::Run(StfDialogHost& host, bool useEditSymbols, bool setEvent) {
    const bool fresh = !m_shown;
    const QString text = FullText(host);
    m_text->setText(text);
    EventScript::Step step;
    if (EventScript::Active()) {
        // Before the script is asked: a script that has run out still
        // leaves the text where the person who started the run can read it.
        if (m_layout.report) {
            const std::string line = windowTitle().toStdString() + ": " + text.toStdString() + "\n";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
        std::string why;
        if (!EventScript::Next(host, step, why)) {
            EventScript::Trace(m_layout.number, "!" + why);
            return false;
        }
        // The step is already used up here, so a mismatch does not leave it for the next dialog.
        if (step.templateNumber != m_layout.number) {
            EventScript::Trace(m_layout.number,
                               "!script expected " + std::to_string(step.templateNumber));
            return false;
        }
    }
    // Shown again, the field keeps what the user typed.
    if (m_edit != nullptr && useEditSymbols && fresh) {
        m_edit->setText(Symbol(host, "EditTextIn"));
        const QString focus = Symbol(host, "EditFocus");
        if (focus == QStringLiteral("ALL")) {
            m_edit->selectAll();
        } else if (focus == QStringLiteral("START")) {
            m_edit->home(false);
        } else {
            m_edit->end(false);
        }
    }
    // An earlier run left the controls disabled, and click() does nothing on a disabled button, so
    // a script step could not end the loop.
    SetInert(false);
    m_shown = true;
    show();
    raise();
    activateWindow();
    if (m_edit != nullptr) {
        m_edit->setFocus();
    }

    QEventLoop loop;
    m_host = &host;
    m_loop = &loop;
    m_event.clear();
    m_scriptFailed = false;
    if (EventScript::Active()) {
        // Queued, because quitting a loop before exec() starts has no effect; the step is applied
        // once the loop runs.
        QTimer::singleShot(0, this, [this, step] { ApplyStep(step); });
    }
    loop.exec();
    // Both pointers are good for this call only; cleared, they turn later closes and clicks into
    // no-ops.
    m_loop = nullptr;
    m_host = nullptr;
    SetInert(true);
    // ApplyStep has already traced the reason; neither "EditTextOut" nor "DLGEVENT" is written.
    if (m_scriptFailed) {
        return false;
    }
    std::string trace = m_event.toStdString();
    // The text goes back whatever the event, CANCEL included. The trace then reads, for instance,
    // "300 CONTINUE C:\TOOLS".
    if (m_edit != nullptr && useEditSymbols) {
        const std::string text = m_edit->text().toStdString();
        host.setSymbol("EditTextOut", text.c_str());
        trace += " " + text;
    }
    if (m_layout.detailSymbol != nullptr) {
        const std::string detail = Symbol(host, m_layout.detailSymbol).toStdString();
        trace += detail.empty() ? "" : " " + detail;
    }
    // Help dialogs pass false, so closing one leaves "DLGEVENT" as it was.
    if (setEvent) {
        host.setSymbol("DLGEVENT", m_event.toStdString().c_str());
    }
    EventScript::Trace(m_layout.number, trace);
    return true;
}

QString SetupDialog::FullText(const StfDialogHost& host) const {
    QString text = QString::fromUtf8(m_layout.text);
    if (m_layout.detailSymbol != nullptr) {
        const QString detail = Symbol(host, m_layout.detailSymbol);
        if (!detail.isEmpty()) {
            text += QStringLiteral("\n\n") + QString::fromUtf8(m_layout.detailLabel) + detail;
        }
    }
    return text;
}

// Esc arrives here as well as closeEvent. The base version is not called, since it would hide the
// window.
void SetupDialog::reject() {
    if (m_loop != nullptr) {
        Finish(QStringLiteral("CANCEL"));
    }
}

void SetupDialog::closeEvent(QCloseEvent* event) {
    // The window stays until the toolkit removes it.
    event->ignore();
    reject();
}

void SetupDialog::Finish(const QString& event) {
    if (m_loop == nullptr) {
        return;
    }
    m_event = event;
    m_loop->quit();
}

void SetupDialog::ShowHelp() {
    if (m_host != nullptr && m_host->showHelp != nullptr) {
        m_host->showHelp(m_host, static_cast<QWidget*>(this));
    }
}

void SetupDialog::SetInert(bool inert) {
    for (QPushButton* button : m_buttons) {
        button->setEnabled(!inert);
    }
    if (m_help != nullptr) {
        m_help->setEnabled(!inert);
    }
    if (m_edit != nullptr) {
        m_edit->setEnabled(!inert);
    }
}

void SetupDialog::ApplyStep(const EventScript::Step& step) {
    if (m_loop == nullptr) {
        return;
    }
    if (m_edit != nullptr && step.hasText) {
        m_edit->setText(QString::fromStdString(step.text));
    }
    const QString event = QString::fromStdString(step.event);
    // On a dialog without a Help button, HELP is treated like any other text and ends the dialog
    // as its event.
    if (event == QStringLiteral("HELP") && m_help != nullptr) {
        // ShowHelp runs inside click(), so the help dialog is expected to have taken its step when
        // this returns. With "100:HELP|900:CONTINUE|100:CONTINUE" the second step goes to dialog
        // 900 and Next below takes the third, which must name this dialog again.
        m_help->click();
        EventScript::Step next;
        std::string why;
        if (m_host == nullptr || !EventScript::Next(*m_host, next, why) ||
            next.templateNumber != m_layout.number) {
            // An empty `why` means that a step was read but names another dialog.
            EventScript::Trace(m_layout.number,
                               "!" + (why.empty()
                                          ? "script expected " + std::to_string(next.templateNumber)
                                          : why));
            m_scriptFailed = true;
            m_loop->quit();
            return;
        }
        ApplyStep(next);
        return;
    }
    // The button of that event when there is one, so the script goes the
    // way a user's click goes; any other text is set as it stands.
    for (QPushButton* button : m_buttons) {
        if (button->objectName() == event) {
            button->click();
            return;
        }
    }
    Finish(event);
}
