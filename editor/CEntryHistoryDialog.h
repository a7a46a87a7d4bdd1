#pragma once

#include "store/ControlProtocol.h"

#include <QDialog>

#include "platform/common/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// The runs of one entry as its computer's service keeps them, newest
// first, and the output of the selected run below the table. It asks the
// service through the control pipe when it opens, on Refresh and when a run
// is selected; what the pipe could not tell shows in the line under the
// table.
class CEntryHistoryDialog : public QDialog {
    Q_OBJECT
public:
    // One transaction on a computer's control pipe, as CallControlPipe.
    using ControlCall = std::function<platform::Status(
        const std::u16string& computer, const ControlRequest& request, ControlReply& reply)>;

    // `call` empty: CallControlPipe. The screenshots give canned answers.
    CEntryHistoryDialog(std::u16string computer, std::u16string account, uint32_t entry,
                        QWidget* parent = nullptr, ControlCall call = {});

    // Asks for the entry's runs again and shows them; the run shown before
    // stays selected when it is still there.
    void Refresh();

    QTableWidget* Table() const { return m_table; }
    QPlainTextEdit* Output() const { return m_output; }
    QLabel* Problem() const { return m_problem; }
    QPushButton* CopyButton() const { return m_copy; }

    // The columns of the table.
    enum Column { ColumnStart, ColumnDuration, ColumnResult, ColumnRanAs, ColumnStartedBy };

private:
    void ShowRuns(const std::vector<RunRecord>& runs, uint64_t selectRun);
    void OnRunSelected();
    void OnCopy();
    // One transaction; false after showing why the reply is missing or a
    // refusal.
    bool Ask(const ControlRequest& request, ControlReply& reply);

    ControlCall m_call;
    std::u16string m_computer;
    std::u16string m_account;
    uint32_t m_entry;
    std::vector<RunRecord> m_runs; // as the table shows them
    QTableWidget* m_table;
    QPlainTextEdit* m_output;
    QLabel* m_problem;
    QPushButton* m_copy;
};
