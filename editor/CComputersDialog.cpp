/*
 * Fills a window with one row for each mapped computer of the chosen group and reads the rows one
 * after another on background threads. Refresh rebuilds the rows and starts a chain: ReadNext
 * hands one computer to the reader, the result comes back on the window's thread in OnRowRead, and
 * that calls ReadNext for the following row until m_next reaches the end of m_names. Row i of
 * m_list and m_names[i] are the same computer, so the two are filled together and the list must
 * keep its order.
 */
#include "editor/CComputersDialog.h"

#include "editor/BackgroundCall.h"
#include "editor/ServiceState.h"
#include "platform/registry/Registry.h"
#include "platform/remote/NetworkMap.h"
#include "store/ControlClient.h"
#include "store/ServiceKeys.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// What the group box offers first.
const char AllComputers[] = "All computers";
// The runs of a computer looked through for its last failure.
constexpr uint32_t RunsLookedAt = 200;

// Ends that have a text of their own come first; any other value falls through to the signal, and
// only a signal of 0 lets the exit status speak. Signal 9 gives "signal 9", signal 0 with status 2
// gives "exit status 2".
QString HowItFailed(const RunRecord& run) {
    switch (static_cast<RunEnd>(run.ended)) {
    case RunEnd::TimeLimit:
        return QStringLiteral("stopped at its time limit");
    case RunEnd::LogonFailed:
        return QStringLiteral("logon refused");
    case RunEnd::NotStarted:
        return QStringLiteral("not started");
    default:
        break;
    }
    return run.signal != 0 ? QStringLiteral("signal %1").arg(run.signal)
                           : QStringLiteral("exit status %1").arg(run.exitStatus);
}

} // namespace

// Fills only the group box; the rows stay empty until Refresh is called.
CComputersDialog::CComputersDialog(QWidget* parent, Reader reader)
    : QDialog(parent), m_reader(std::move(reader)) {
    if (!m_reader) {
        m_reader = &CComputersDialog::ReadComputer;
    }
    setWindowTitle(QStringLiteral("Computers - kelvedit"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A child of the dialog, so it goes when the dialog does; that is what lets the functions
    // handed back by the threads use `this`.
    m_calls = new BackgroundCall(this);

    m_group = new QComboBox(this);
    auto* groupLabel = new QLabel(QStringLiteral("&Group:"), this);
    groupLabel->setBuddy(m_group);
    m_progress = new QLabel(this);
    auto* top = new QHBoxLayout;
    top->addWidget(groupLabel);
    top->addWidget(m_group, 1);
    top->addWidget(m_progress, 1);

    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setHeaderLabels({QStringLiteral("Computer"), QStringLiteral("Group"),
                             QStringLiteral("Service"), QStringLiteral("Entries"),
                             QStringLiteral("Last Failure")});
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(ColumnComputer, 140);
    m_list->setColumnWidth(ColumnGroup, 110);
    m_list->setColumnWidth(ColumnService, 110);
    m_list->setColumnWidth(ColumnEntries, 60);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton* refresh =
        buttons->addButton(QStringLiteral("&Refresh"), QDialogButtonBox::ActionRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
    layout->addWidget(buttons);
    resize(860, 360);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(refresh, &QPushButton::clicked, this, &CComputersDialog::Refresh);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, this, &CComputersDialog::Refresh);
    // `activated` comes only from a choice by the user. With a signal that also follows
    // setCurrentIndex, FillGroups inside Refresh would start Refresh again.
    connect(m_group, &QComboBox::activated, this, [this] { Refresh(); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { emit OpenComputer(item->text(ColumnComputer)); });
    FillGroups();
}

CComputersDialog::~CComputersDialog() = default;

// The choice is carried over by its text, since positions shift when the map changes. A group that
// has left the map falls back to item 0, all computers.
void CComputersDialog::FillGroups() {
    const QString chosen = m_group->currentText();
    m_group->clear();
    m_group->addItem(QString::fromLatin1(AllComputers));
    for (const std::u16string& group : platform::remote::NetworkMap::LoadCurrent().Workgroups()) {
        m_group->addItem(QString::fromStdU16String(group));
    }
    const int index = m_group->findText(chosen);
    m_group->setCurrentIndex(index < 0 ? 0 : index);
}

void CComputersDialog::Refresh() {
    // The map may have changed since the window opened.
    FillGroups();
    // Disowns the read still under way: if it was started as generation 4 and this makes 5,
    // OnRowRead drops its result, and the old chain ends there.
    ++m_generation;
    m_list->clear();
    m_names.clear();
    m_next = 0;
    const platform::remote::NetworkMap map = platform::remote::NetworkMap::LoadCurrent();
    const bool all = m_group->currentIndex() <= 0;
    const std::u16string group = m_group->currentText().toStdU16String();
    for (const platform::remote::MappedComputer& computer : map.Computers()) {
        if (!all && computer.workgroup != group) {
            continue;
        }
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(ColumnComputer, QString::fromStdU16String(computer.name));
        item->setText(ColumnGroup, QString::fromStdU16String(computer.workgroup));
        item->setText(ColumnService, QStringLiteral("reading..."));
        m_names.push_back(computer.name);
    }
    // Filled is emitted here before Refresh returns, so a listener has to be connected before the
    // call.
    if (m_names.empty()) {
        m_progress->setText(QStringLiteral("The network map names no computers."));
        emit Filled();
        return;
    }
    ReadNext();
}

void CComputersDialog::ReadNext() {
    if (m_next >= m_names.size()) {
        m_progress->setText(QStringLiteral("%1 computers").arg(m_names.size()));
        emit Filled();
        return;
    }
    m_progress->setText(QStringLiteral("Reading %1 of %2...").arg(m_next + 1).arg(m_names.size()));
    const uint64_t generation = m_generation;
    const size_t row = m_next;
    const std::u16string computer = m_names[row];
    // The thread works on copies of the reader, the name, the row and the generation; `this` is
    // used only in the function it returns, which runs on the window's thread.
    Reader reader = m_reader;
    // One at a time: a fleet of hundreds must not open hundreds of
    // sessions at once.
    m_calls->Start([this, reader, computer, generation, row] {
        const Status status = reader(computer);
        return std::function<void()>(
            [this, generation, row, status] { OnRowRead(generation, row, status); });
    });
}

void CComputersDialog::OnRowRead(uint64_t generation, size_t row, const Status& status) {
    // Returning without ReadNext matters: a stale result that went on would run a second chain
    // beside the new one and write into rows of another list.
    if (generation != m_generation) {
        return;
    }
    if (QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row))) {
        item->setText(ColumnService, status.service);
        item->setText(ColumnEntries, status.entries);
        item->setText(ColumnLastFailure, status.lastFailure);
        item->setToolTip(ColumnLastFailure, status.lastFailure);
    }
    // Moves only once the row has its result, so Reading() stays true while the last computer is
    // being read.
    m_next = row + 1;
    ReadNext();
}

// Runs on the call's thread and so touches no widget. It asks the service's state, then the
// registry, then the control pipe; a part that fails leaves its own column without a value and the
// others as they are.
CComputersDialog::Status CComputersDialog::ReadComputer(const std::u16string& computer) {
    Status status;
    platform::Status why = platform::Status::Success;
    const ServiceState state = QueryServiceState(computer, &why);
    // Keeps what follows the first colon with two blanks: "X:  RUNNING" gives "RUNNING". A text
    // without that separator gives an empty string.
    status.service = ServiceStateText(state).section(QStringLiteral(":  "), 1).trimmed();
    // Ends here because the registry and the pipe would each wait again for the same silent
    // computer.
    if (why == platform::Status::Timeout) {
        status.service = QStringLiteral("NO ANSWER");
        status.entries = QStringLiteral("-");
        return status;
    }

    // Stays "-" unless connecting, opening and scanning all succeed, so "0" means that the entries
    // were read and there are none.
    status.entries = QStringLiteral("-");
    platform::RegistryKey hive;
    platform::RegistryKey entries;
    if (platform::Succeeded(platform::RegistryKey::Connect(computer, hive)) &&
        platform::Succeeded(hive.Open(EntriesKey, entries))) {
        size_t count = 0;
        // Accounts at depth 1, their entries at depth 2.
        if (platform::Succeeded(entries.ScanTree(2, [&count](const platform::RegTreeKey& key) {
                if (key.depth == 2) {
                    ++count;
                }
            }))) {
            status.entries = QString::number(count);
        }
    }

    // The history comes from the service itself, so it is asked only of a running one; otherwise
    // the last failure stays empty.
    if (state != StateRunning) {
        return status;
    }
    ControlRequest request;
    request.kind = ControlKind::History;
    request.scope = HistoryScope::Computer;
    request.count = RunsLookedAt;
    ControlReply reply;
    if (!platform::Succeeded(CallControlPipe(computer, request, reply)) ||
        reply.result != ControlResult::Success) {
        status.lastFailure = QStringLiteral("(the history could not be read)");
        return status;
    }
    // Newest first.
    for (const RunRecord& run : reply.runs) {
        // The first failed run met is the latest one. When none of the runs looked at has failed,
        // the column stays empty.
        if (RunFailed(run)) {
            status.lastFailure = QDateTime::fromSecsSinceEpoch(run.start).toString(
                                     QStringLiteral("ddd d MMM yyyy hh:mm")) +
                                 QStringLiteral(", entry %1 of %2: ")
                                     .arg(run.entry)
                                     .arg(QString::fromStdU16String(run.account)) +
                                 HowItFailed(run);
            break;
        }
    }
    return status;
}
