#include "editor/CEntryHistoryDialog.h"

#include "editor/NextRunText.h"
#include "editor/RunText.h"
#include "store/ControlClient.h"
#include "store/OutputText.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The most runs one request asks for: the service keeps 100 of an entry
// unless told otherwise.
constexpr uint32_t ShownRuns = MaxHistoryRuns;

QString FromU16(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// Covers only calls that failed on the way. A refusal by the service arrives in a successful call
// and brings its own message, which Ask shows instead.
QString PipeProblem(platform::Status status) {
    switch (status) {
    case platform::Status::NotFound:
        return QStringLiteral("The kelvand service does not answer: it is not running.");
    case platform::Status::AccessDenied:
        return QStringLiteral("Only administrators of the computer may see its runs.");
    case platform::Status::Timeout:
        return QStringLiteral("The kelvand service did not answer in time.");
    default:
        return QStringLiteral("The kelvand service could not be asked (%1).")
            .arg(static_cast<int>(status));
    }
}

} // namespace

CEntryHistoryDialog::CEntryHistoryDialog(std::u16string computer, std::u16string account,
                                         uint32_t entry, QWidget* parent, ControlCall call)
    : QDialog(parent), m_call(std::move(call)), m_computer(std::move(computer)),
      m_account(std::move(account)), m_entry(entry) {
    // The test is on the member because the parameter has been moved from by now and its state
    // can't be relied on.
    if (!m_call) {
        m_call = [](const std::u16string& computer, const ControlRequest& request,
                    ControlReply& reply) { return CallControlPipe(computer, request, reply); };
    }
    setWindowTitle(
        QStringLiteral("Entry History - %1, entry %2").arg(FromU16(m_account)).arg(entry));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 5, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Start"), QStringLiteral("Duration"),
                                        QStringLiteral("Result"), QStringLiteral("Ran As"),
                                        QStringLiteral("Started By")});
    // With whole rows and single selection, the selected items are the cells of one row, so the
    // other methods need only the first item's row.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 3);
    m_problem = new QLabel(this);
    m_problem->setWordWrap(true);
    layout->addWidget(m_problem);
    m_output = new QPlainTextEdit(this);
    m_output->setReadOnly(true);
    m_output->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_output, 2);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* refresh =
        buttons->addButton(QStringLiteral("&Refresh"), QDialogButtonBox::ActionRole);
    m_copy = buttons->addButton(QStringLiteral("C&opy"), QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(refresh, &QPushButton::clicked, this, &CEntryHistoryDialog::Refresh);
    connect(m_copy, &QPushButton::clicked, this, &CEntryHistoryDialog::OnCopy);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            &CEntryHistoryDialog::OnRunSelected);
    resize(620, 440);
    // Comes last because it uses the table, the problem line, the output box and the Copy button.
    // The constructor therefore returns only after the first answer or failure.
    Refresh();
}

// The status is checked before the reply, whose result counts only when the call went through.
// Success clears the line, so an earlier problem doesn't outlast the next good answer.
bool CEntryHistoryDialog::Ask(const ControlRequest& request, ControlReply& reply) {
    const platform::Status status = m_call(m_computer, request, reply);
    if (!platform::Succeeded(status)) {
        m_problem->setText(PipeProblem(status));
        return false;
    }
    if (reply.result != ControlResult::Success) {
        m_problem->setText(FromU16(reply.message));
        return false;
    }
    m_problem->clear();
    return true;
}

void CEntryHistoryDialog::Refresh() {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    // Read before ShowRuns replaces m_runs, while row numbers still match it.
    const uint64_t shown =
        selected.isEmpty() ? 0 : m_runs[static_cast<size_t>(selected.front()->row())].run;
    ControlRequest request;
    request.kind = ControlKind::History;
    request.scope = HistoryScope::Entry;
    request.account = m_account;
    request.entry = m_entry;
    request.count = ShownRuns;
    ControlReply reply;
    // After a failure the table is emptied. With no row selected, OnRunSelected returns before
    // asking anything, so the problem text stays visible.
    ShowRuns(Ask(request, reply) ? reply.runs : std::vector<RunRecord>{}, shown);
}

void CEntryHistoryDialog::ShowRuns(const std::vector<RunRecord>& runs, uint64_t selectRun) {
    const TargetClock clock = CurrentTargetClock();
    m_runs = runs;
    // Newest first, whatever order the reply has.
    std::sort(m_runs.begin(), m_runs.end(),
              [](const RunRecord& a, const RunRecord& b) { return a.run > b.run; });
    // Holds back the table's selection signal until this method returns. Otherwise clearing and
    // selecting rows could run OnRunSelected midway and send extra requests; the call at the end
    // does that work once.
    const QSignalBlocker quiet(m_table);
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_runs.size()));
    // The newest run is the fallback. With runs 9, 8 and 7 in rows 0 to 2, selectRun 8 gives row
    // 1, while 5, no longer kept, leaves row 0. An empty list gives -1 and no selection.
    int selectRow = m_runs.empty() ? -1 : 0;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const RunRecord& run = m_runs[i];
        const int row = static_cast<int>(i);
        // Must keep the order of the header labels and of the Column enum.
        const QString texts[] = {
            StartText(run.start, clock), DurationText(run), ResultText(run), FromU16(run.ranAs),
            run.startedBy.empty() ? QStringLiteral("Schedule")
                                  : QStringLiteral("By hand: ") + FromU16(run.startedBy)};
        for (int column = 0; column < 5; ++column)
            m_table->setItem(row, column, new QTableWidgetItem(texts[column]));
        if (run.run == selectRun)
            selectRow = row;
    }
    m_table->resizeColumnsToContents();
    if (selectRow >= 0)
        m_table->selectRow(selectRow);
    OnRunSelected();
}

void CEntryHistoryDialog::OnRunSelected() {
    m_output->clear();
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    m_copy->setEnabled(!selected.isEmpty());
    if (selected.isEmpty())
        return;
    ControlRequest request;
    request.kind = ControlKind::Output;
    request.run = m_runs[static_cast<size_t>(selected.front()->row())].run;
    ControlReply reply;
    if (!Ask(request, reply))
        return;
    // Control characters would be dropped or drawn as nothing; they are
    // shown as what they are.
    const std::string shown = ShowableOutput(std::string(reply.output.begin(), reply.output.end()));
    QString text = QString::fromStdString(shown);
    if (reply.droppedBytes != 0)
        text += QStringLiteral("\n[%1 more bytes not kept]").arg(reply.droppedBytes);
    m_output->setPlainText(text);
}

void CEntryHistoryDialog::OnCopy() {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = selected.front()->row();
    QStringList cells;
    // ShowRuns puts an item in all five cells of each row, so none is null here.
    for (int column = 0; column < 5; ++column)
        cells << m_table->item(row, column)->text();
    QApplication::clipboard()->setText(cells.join(QLatin1Char('\t')) + QLatin1Char('\n') +
                                       m_output->toPlainText());
}
