#include "editor/CUserView.h"

#include "editor/AccountCommands.h"
#include "editor/AccountTreeModel.h"
#include "editor/BackgroundCall.h"
#include "editor/BackgroundStateQuery.h"
#include "editor/CKelveditDoc.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/ComputerCommands.h"
#include "editor/EntryCommands.h"
#include "editor/EntryGroups.h"
#include "editor/FailureReport.h"
#include "editor/InteractiveCalls.h"
#include "editor/Resources.h"
#include "editor/RunCommands.h"
#include "editor/ScheduleFingerprint.h"
#include "editor/ServiceCommands.h"
#include "editor/ServiceRequests.h"
#include "editor/TargetClock.h"
#include "editor/TreeState.h"
#include "editor/UndoCommands.h"
#include "platform/ui/MessageBox.h"
#include "store/AccountNames.h"
#include "store/ControlClient.h"
#include "store/ServiceKeys.h"

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Arial with a character height of 12 pixels, Swiss family, outline output.
QFont StatusFont(int weight) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    // Qt 6 counts weights from 1 to 1000 with 400 as normal and 700 as bold, so the constructor's
    // numbers can be cast as they are.
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(QFont::SansSerif, QFont::PreferOutline);
    return font;
}

// How often the service's state is read again while the window is active.
constexpr int ServiceStatePollMs = 3000;
// How often the schedule is looked at for changes made elsewhere: reading
// it whole takes a while on a large computer.
constexpr int AccountPollMs = 30000;

} // namespace

CUserView::CUserView(CKelveditDoc& doc, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_boldFont(StatusFont(700)), m_normalFont(StatusFont(400)) {
    m_entries = std::make_unique<EntryCommands>(*this);
    m_accounts = std::make_unique<AccountCommands>(*this);
    m_service = std::make_unique<ServiceCommands>(*this);
    m_runs = std::make_unique<RunCommands>(*this);
    m_computers = std::make_unique<ComputerCommands>(*this);
    m_undo = std::make_unique<UndoCommands>(*this);
    m_families = {m_entries.get(), m_accounts.get(),  m_service.get(),
                  m_runs.get(),    m_computers.get(), m_undo.get()};
    m_doc.SetServiceState(QueryServiceState(m_doc.ComputerName()));

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("ctl%1").arg(IdcStatusLine));
    m_statusLine->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_statusLine->setLineWidth(1);
    m_statusLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_statusLine->setWordWrap(false);
    m_statusLine->setTextFormat(Qt::PlainText);
    ShowServiceState(m_doc.GetServiceState());

    m_tree = new CUserTreeCtrl(this);
    m_tree->setObjectName(QStringLiteral("ctl%1").arg(IdcTree));
    m_model = new AccountTreeModel(this);
    m_tree->SetTreeModel(m_model);

    m_statusLine->setFont(m_boldFont);
    m_tree->setFont(m_normalFont);
    LayoutChildren();

    m_lastRuns = new BackgroundCall(this);
    BuildTree();
    ReadRunsAndClock();
    m_copySlot = nullptr;
    m_doc.SetEventLoggingFlag(GetEventLogging(m_doc.ComputerName()) != 0 ? 1 : 0);

    connect(m_tree, &CUserTreeCtrl::SelectedNodeChanged, this, &CUserView::SelectionChanged);
    connect(&m_doc, &CKelveditDoc::ServiceStateChanged, this, [this](ServiceState state) {
        ++m_stateGeneration;
        ShowServiceState(state);
    });

    m_poll = new BackgroundStateQuery(this);
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(ServiceStatePollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &CUserView::PollServiceState);
    m_pollTimer->start();

    m_accountPoll = new BackgroundCall(this);
    m_accountTimer = new QTimer(this);
    m_accountTimer->setInterval(AccountPollMs);
    connect(m_accountTimer, &QTimer::timeout, this, &CUserView::PollAccounts);
    m_accountTimer->start();
}

CUserView::~CUserView() = default;

void CUserView::SetServiceStatePollInterval(int milliseconds) {
    m_pollTimer->setInterval(milliseconds);
}

void CUserView::SetAccountPollInterval(int milliseconds) {
    if (milliseconds <= 0) {
        m_accountTimer->stop();
        return;
    }
    m_accountTimer->setInterval(milliseconds);
    m_accountTimer->start();
}

void CUserView::PollAccounts() {
    // As for the state: only while the user looks, and never under a
    // dialog, whose entry a reload would take away.
    if (m_accountPollRunning || !window()->isActiveWindow() ||
        QApplication::activeModalWidget() != nullptr) {
        return;
    }
    m_accountPollRunning = true;
    const std::u16string computer = m_doc.ComputerName();
    const uint64_t generation = m_accountsGeneration;
    m_accountPoll->Start([this, computer, generation] {
        uint64_t fingerprint = 0;
        const bool read = ScheduleFingerprint(computer, fingerprint);
        return std::function<void()>([this, computer, generation, read, fingerprint] {
            m_accountPollRunning = false;
            if (!read || computer != m_doc.ComputerName()) {
                return;
            }
            // The first look, and the first after the window's own change
            // or reload, only learns what is stored.
            if (generation != m_accountsGeneration || m_accountsSeen == 0) {
                m_accountsSeen = fingerprint;
                return;
            }
            if (fingerprint != m_accountsSeen && QApplication::activeModalWidget() == nullptr) {
                ReloadAllAccounts();
                m_accountsSeen = fingerprint;
            }
        });
    });
}

// One read runs at a time. A tick that comes while a read is under way is dropped and not queued,
// so a slow computer cannot pile up calls.
void CUserView::PollServiceState() {
    // Only what the user looks at is kept current, and a dialog that is up
    // may be about to act on the state as it was shown when it opened.
    if (m_poll->Running() || !window()->isActiveWindow() ||
        QApplication::activeModalWidget() != nullptr) {
        return;
    }
    // Generation and computer are noted now because the answer comes later; OnPolledState compares
    // them with the values of that moment.
    const uint64_t generation = m_stateGeneration;
    const std::u16string computer = m_doc.ComputerName();
    m_poll->Start(computer, [this, computer, generation](ServiceState state) {
        OnPolledState(computer, generation, state);
    });
}

// Suppose a poll starts at generation 4 and a Stop command then stores a new state, whose signal
// raises the counter to 5. The poll's late answer still carries 4 and is dropped, so the status
// line does not jump back.
void CUserView::OnPolledState(const std::u16string& computer, uint64_t generation,
                              ServiceState state) {
    // A state stored since the read began (a command, another computer) is
    // newer than what the read found.
    if (generation != m_stateGeneration || computer != m_doc.ComputerName() ||
        state == m_doc.GetServiceState()) {
        return;
    }
    m_doc.SetServiceState(state);
}

// When UseClockOf returns true, the clock needs no question and the last runs are read at once.
// Otherwise a background job asks for the clock, and the function it hands back starts the read of
// the last runs.
void CUserView::ReadRunsAndClock() {
    const std::u16string computer = m_doc.ComputerName();
    if (UseClockOf(computer)) {
        ReadLastRuns();
        return;
    }
    // The job works on copies of the timeout and the computer name. The view is used in the
    // function the job hands back, not in the job itself.
    const uint32_t timeoutMs = InteractiveCalls::TimeoutMs();
    // The clock first: the next runs wait for it, the last runs only add
    // to the tooltips.
    m_lastRuns->Start([this, computer, timeoutMs] {
        const ClockAnswer clock = AskClockOf(computer, timeoutMs);
        return std::function<void()>([this, computer, clock] {
            // The clock answer is passed on with the name of its computer, even if another one is
            // shown by now. The last runs are wanted just for the computer still in view.
            TakeClockAnswer(computer, clock);
            if (computer == m_doc.ComputerName()) {
                ReadLastRuns();
            }
        });
    });
}

void CUserView::ReadLastRuns() {
    const std::u16string computer = m_doc.ComputerName();
    // Raising the counter at each start makes the answer of an earlier read outdated, even when
    // both reads went to the same computer.
    const uint64_t generation = ++m_lastRunsGeneration;
    const uint32_t timeoutMs = InteractiveCalls::TimeoutMs();
    m_lastRuns->Start([this, computer, generation, timeoutMs] {
        ControlRequest request;
        request.kind = ControlKind::LastRuns;
        ControlReply reply;
        // Two things must hold: the pipe call went through, and the service answered Success. A
        // call that went through with another result counts as no answer.
        const bool told =
            platform::Succeeded(CallControlPipe(computer, request, reply, timeoutMs)) &&
            reply.result == ControlResult::Success;
        return std::function<void()>(
            [this, computer, generation, told, runs = std::move(reply.runs)] {
                // Only the newest read for the computer still shown counts.
                if (generation != m_lastRunsGeneration || computer != m_doc.ComputerName()) {
                    return;
                }
                // Without an answer the tooltips show no last result rather
                // than an old one.
                m_model->SetLastRuns(told ? runs : std::vector<RunRecord>{});
            });
    });
}

void CUserView::SetNetworkBrowser(std::shared_ptr<NetworkBrowser> network) {
    m_computers->SetNetworkBrowser(std::move(network));
}

void CUserView::BuildTree() {
    const QString computer = QString::fromStdU16String(m_doc.ComputerName());
    QStandardItem* root = m_model->InsertNode(
        nullptr, computer + QStringLiteral(" kelvand entries"), AccountTreeModel::ImageComputer, 0);
    for (const auto& account : m_doc.Accounts()) {
        // An account that shares its registry names with another says so
        // where it is shown.
        QString text = QString::fromStdU16String(account->AccountName);
        if (!account->CaseTwin.empty()) {
            text +=
                QStringLiteral(" - ") +
                QString::fromStdU16String(CaseTwinWarning(account->AccountName, account->CaseTwin));
        }
        QStandardItem* accountNode =
            m_model->InsertNode(root, text,
                                account->Allowed != 0 ? AccountTreeModel::ImageAllowedAccount
                                                      : AccountTreeModel::ImageDisallowedAccount,
                                account->AccountNumber & 0xFFFF);
        account->TreeItem = accountNode;
        if (account->Listed != 0) {
            InsertAccountEntries(accountNode, *account);
        }
    }
}

void CUserView::InsertAccountEntries(QStandardItem* accountNode, const CTabEntry& account) {
    // By number, each split line's halves on one line.
    for (const EntryLine& line : EntryLinesOf(account.EntryList)) {
        m_model->InsertEntryLine(accountNode, account, line);
    }
}

// Writes the text and stores nothing, so RunServiceRequest can use it to show states in passing
// while a request is still running.
void CUserView::ShowServiceState(ServiceState state) {
    m_statusLine->setText(QString::fromStdU16String(m_doc.ComputerName()) +
                          ServiceStateText(state));
}

void CUserView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutChildren();
}

void CUserView::LayoutChildren() {
    m_tree->setGeometry(0, StatusLineHeight, width(), height() - StatusLineHeight);
    m_statusLine->setGeometry(0, 0, width(), StatusLineHeight);
}

QStandardItem* CUserView::SelectedNode() const {
    return m_tree->SelectedNode();
}

// A calendar or clock line belongs to the entry above it, so a command chosen there works on the
// entry's node. Handlers that delete, redraw or recolour a node go through this method; with
// SelectedNode they would change that one line and leave the entry's own node as it was.
QStandardItem* CUserView::CommandNode() const {
    QStandardItem* node = SelectedNode();
    const int image = AccountTreeModel::NodeImage(node);
    if ((image == AccountTreeModel::ImageCalendar || image == AccountTreeModel::ImageClock) &&
        node->parent() != nullptr) {
        return node->parent();
    }
    return node;
}

int CUserView::SelectedImage() const {
    return AccountTreeModel::NodeImage(SelectedNode());
}

// Taken from the selected node itself, not from CommandNode. Handlers that use it rely on a
// calendar or clock line having a key that leads to the same entry as its parent's.
uint32_t CUserView::SelectedKey() const {
    return AccountTreeModel::NodeKeyOf(SelectedNode());
}

// Looks up the account by one part of the key and the entry by the other; null when either is
// missing. The pointer goes into the account's own list and is good as long as that record is
// neither replaced nor rid of the entry.
CCronEntry* CUserView::FindEntry(uint32_t key) const {
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    return account == nullptr ? nullptr : account->FindEntry(AccountTreeModel::EntryOf(key));
}

QStandardItem* CUserView::AccountNode(const CTabEntry& account) const {
    return static_cast<QStandardItem*>(account.TreeItem);
}

// Gives the account and the entry together or neither: whenever null is returned, entry is null
// too, so a caller needs to test just the account.
const CTabEntry* CUserView::CommandEntry(const CCronEntry*& entry) const {
    const uint32_t key = AccountTreeModel::NodeKeyOf(CommandNode());
    const CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    entry = account == nullptr ? nullptr : account->FindEntry(AccountTreeModel::EntryOf(key));
    return entry == nullptr ? nullptr : account;
}

// The code tells the callers apart: UV0001 comes from Delete, UV0002 from Allow, UV0003 from
// Disallow, UV0004 from Add and UV0005 from Paste.
void CUserView::ReportMissingAccount(const char16_t* code) {
    platform::ShowMessage(std::u16string(u"Error Code ") + code, AppTitle().toStdU16String(),
                          platform::MessageIcon::Error, platform::MessageButtons::Ok, this);
}

void CUserView::ReportNoAnswer(platform::Status why) {
    // Rounds up to whole seconds: 2500 ms gives (2500 + 999) / 1000 = 3, and 3000 ms gives 3 as
    // well. Plain division would announce 2 seconds for 2500 ms.
    const uint32_t seconds = (InteractiveCalls::TimeoutMs() + 999) / 1000;
    ReportFailure(m_doc.ComputerName() + u" did not answer within " +
                      QString::number(seconds).toStdU16String() +
                      u" seconds.\nIts service control manager or its bridge may be hung.",
                  why, this);
}

bool CUserView::OnUpdateCommand(CommandUI& ui) {
    for (CommandFamily* family : m_families) {
        if (family->OnUpdateCommand(ui)) {
            return true;
        }
    }
    return false;
}

bool CUserView::OnCommand(int command) {
    for (CommandFamily* family : m_families) {
        CommandUI probe;
        probe.command = command;
        if (!family->OnUpdateCommand(probe)) {
            continue;
        }
        if (family->Recorded(command)) {
            m_undo->RunRecorded([family, command] { family->OnCommand(command); });
            // The window's own change is no change made elsewhere.
            ++m_accountsGeneration;
            m_accountsSeen = 0;
        } else {
            family->OnCommand(command);
        }
        return true;
    }
    return false;
}

void CUserView::RebuildForNewComputer() {
    m_copySlot = nullptr;
    // What could be undone belongs to the computer no longer shown.
    m_undo->Clear();
    m_model->clear();
    m_model->SetLastRuns({});
    ++m_accountsGeneration;
    m_accountsSeen = 0;
    ServiceState state = QueryServiceState(m_doc.ComputerName());
    m_doc.SetServiceState(state);
    ShowServiceState(state);
    BuildTree();
    ReadRunsAndClock();
    m_doc.SetEventLoggingFlag(GetEventLogging(m_doc.ComputerName()) != 0 ? 1 : 0);
}

void CUserView::ShowAccountEntries(CTabEntry& account, uint32_t selectEntry) {
    QStandardItem* node = AccountNode(account);
    if (node == nullptr) {
        return;
    }
    TreeState state = TreeState::Save(*m_tree, *m_model, m_doc.Accounts());
    if (selectEntry != 0) {
        state.selected =
            NodePlace{2, QString::fromStdU16String(account.AccountName), selectEntry, {}};
    }
    const QString name = QString::fromStdU16String(account.AccountName);
    const int scroll = m_tree->verticalScrollBar()->value();
    m_model->RemoveChildren(node);
    if (account.Listed != 0 || !account.EntryList.empty()) {
        InsertAccountEntries(node, account);
    }
    m_tree->ExpandNode(node);
    for (const NodePlace& place : state.expanded) {
        if (place.level >= 2 && place.account == name) {
            if (QStandardItem* expanded = TreeState::NodeAt(place, *m_model, m_doc.Accounts())) {
                m_tree->expand(expanded->index());
            }
        }
    }
    QStandardItem* selected = TreeState::NodeAt(state.selected, *m_model, m_doc.Accounts());
    m_tree->SelectNode(selected != nullptr ? selected : node);
    m_tree->verticalScrollBar()->setValue(scroll);
}

void CUserView::ReloadAllAccounts() {
    const TreeState state = TreeState::Save(*m_tree, *m_model, m_doc.Accounts());
    // The copy slot refers to a live entry; the same entry lives on in the
    // new records when the registry still holds it.
    QString copiedAccount;
    uint32_t copiedEntry = 0;
    if (m_copySlot != nullptr) {
        for (const auto& account : m_doc.Accounts()) {
            if (account->FindEntry(m_copySlot->EntryNumber) == m_copySlot) {
                copiedAccount = QString::fromStdU16String(account->AccountName);
                copiedEntry = m_copySlot->EntryNumber;
            }
        }
    }
    m_copySlot = nullptr;
    m_doc.ClearAccounts(u"DC0002");
    m_doc.LoadAccounts();
    for (const auto& account : m_doc.Accounts()) {
        if (copiedEntry != 0 && QString::fromStdU16String(account->AccountName) == copiedAccount) {
            m_copySlot = account->FindEntry(copiedEntry);
        }
    }
    m_model->clear();
    BuildTree();
    state.Restore(*m_tree, *m_model, m_doc.Accounts());
    ++m_accountsGeneration;
    m_accountsSeen = 0;
}

void CUserView::ReloadAccount(const std::u16string& accountName, uint32_t entryNumber) {
    TabEntryList& accounts = m_doc.Accounts();
    auto found = std::find_if(accounts.begin(), accounts.end(), [&](const auto& account) {
        return account->AccountName == accountName;
    });
    if (found == accounts.end()) {
        return;
    }
    CTabEntry& old = **found;
    auto fresh = std::make_unique<CTabEntry>();
    fresh->CaseTwin = old.CaseTwin;
    fresh->InitAccount(old.AccountName, old.FullName, old.AccountNumber, m_doc.ComputerName());
    fresh->TreeItem = old.TreeItem;
    // The copy slot refers to a live entry; the same entry lives on in the
    // new record when the registry still holds it.
    if (m_copySlot != nullptr && old.FindEntry(m_copySlot->EntryNumber) == m_copySlot) {
        m_copySlot = fresh->FindEntry(m_copySlot->EntryNumber);
    }
    *found = std::move(fresh);
    CTabEntry& account = **found;

    QStandardItem* node = AccountNode(account);
    m_model->SetNodeImage(node, account.Allowed != 0 ? AccountTreeModel::ImageAllowedAccount
                                                     : AccountTreeModel::ImageDisallowedAccount);
    ShowAccountEntries(account, 0);
    QStandardItem* select = node;
    if (entryNumber != 0) {
        NodePlace place{2, QString::fromStdU16String(account.AccountName), entryNumber, {}};
        if (QStandardItem* entryNode = TreeState::NodeAt(place, *m_model, m_doc.Accounts())) {
            select = entryNode;
        }
    }
    m_tree->SelectNode(select);
}
