#include "editor/CUserView.h"

#include "editor/AccountSnapshot.h"
#include "editor/AccountTreeModel.h"
#include "editor/BackgroundCall.h"
#include "editor/BackgroundStateQuery.h"
#include "editor/CEntryDialog.h"
#include "editor/CEntryHistoryDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CSelectComputerDialog.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/FailureReport.h"
#include "editor/InteractiveCalls.h"
#include "editor/PlatformNetworkBrowser.h"
#include "editor/Resources.h"
#include "editor/ServiceRequests.h"
#include "editor/TargetClock.h"
#include "editor/WaitCursor.h"
#include "platform/remote/Remote.h"
#include "platform/ui/MessageBox.h"
#include "store/AccountNames.h"
#include "store/ControlClient.h"
#include "store/ServiceKeys.h"

#include <QApplication>
#include <QLabel>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// Arial with a character height of 12 pixels, Swiss family, outline output.
QFont StatusFont(int weight) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(QFont::SansSerif, QFont::PreferOutline);
    return font;
}

bool IsAccountImage(int image) {
    return image == AccountTreeModel::ImageAllowedAccount ||
           image == AccountTreeModel::ImageDisallowedAccount;
}

bool IsEntryImage(int image) {
    return image == AccountTreeModel::ImageEnabledEntry ||
           image == AccountTreeModel::ImageDisabledEntry;
}

// How often the service's state is read again while the window is active.
constexpr int ServiceStatePollMs = 3000;

} // namespace

CUserView::CUserView(CKelveditDoc& doc, QWidget* parent)
    : QWidget(parent), m_doc(doc), m_boldFont(StatusFont(700)), m_normalFont(StatusFont(400)),
      m_network(std::make_shared<PlatformNetworkBrowser>()) {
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
}

CUserView::~CUserView() = default;

void CUserView::SetServiceStatePollInterval(int milliseconds) {
    m_pollTimer->setInterval(milliseconds);
}

void CUserView::PollServiceState() {
    // Only what the user looks at is kept current, and a dialog that is up
    // may be about to act on the state as it was shown when it opened.
    if (m_poll->Running() || !window()->isActiveWindow() ||
        QApplication::activeModalWidget() != nullptr) {
        return;
    }
    const uint64_t generation = m_stateGeneration;
    const std::u16string computer = m_doc.ComputerName();
    m_poll->Start(computer, [this, computer, generation](ServiceState state) {
        OnPolledState(computer, generation, state);
    });
}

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

void CUserView::ReadRunsAndClock() {
    const std::u16string computer = m_doc.ComputerName();
    if (UseClockOf(computer)) {
        ReadLastRuns();
        return;
    }
    const uint32_t timeoutMs = InteractiveCalls::TimeoutMs();
    // The clock first: the next runs wait for it, the last runs only add
    // to the tooltips.
    m_lastRuns->Start([this, computer, timeoutMs] {
        const ClockAnswer clock = AskClockOf(computer, timeoutMs);
        return std::function<void()>([this, computer, clock] {
            TakeClockAnswer(computer, clock);
            if (computer == m_doc.ComputerName()) {
                ReadLastRuns();
            }
        });
    });
}

void CUserView::ReadLastRuns() {
    const std::u16string computer = m_doc.ComputerName();
    const uint64_t generation = ++m_lastRunsGeneration;
    const uint32_t timeoutMs = InteractiveCalls::TimeoutMs();
    m_lastRuns->Start([this, computer, generation, timeoutMs] {
        ControlRequest request;
        request.kind = ControlKind::LastRuns;
        ControlReply reply;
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
    m_network = std::move(network);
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
            for (const auto& entry : account->EntryList) {
                m_model->InsertEntryNodes(accountNode, *account, *entry);
            }
        }
    }
}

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

uint32_t CUserView::SelectedKey() const {
    return AccountTreeModel::NodeKeyOf(SelectedNode());
}

CCronEntry* CUserView::FindEntry(uint32_t key) const {
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    return account == nullptr ? nullptr : account->FindEntry(AccountTreeModel::EntryOf(key));
}

QStandardItem* CUserView::AccountNode(const CTabEntry& account) const {
    return static_cast<QStandardItem*>(account.TreeItem);
}

void CUserView::ReportMissingAccount(const char16_t* code) {
    platform::ShowMessage(std::u16string(u"Error Code ") + code, AppTitle().toStdU16String(),
                          platform::MessageIcon::Error, platform::MessageButtons::Ok, this);
}

bool CUserView::OnUpdateCommand(CommandUI& ui) {
    const int image = AccountTreeModel::NodeImage(CommandNode());
    switch (ui.command) {
    case CmdAddEntry:
        ui.enabled = IsAccountImage(image);
        return true;
    case CmdEditEntry:
    case CmdDeleteEntry:
        ui.enabled = IsEntryImage(image);
        return true;
    case CmdEnableEntry:
        ui.enabled = image == AccountTreeModel::ImageDisabledEntry;
        return true;
    case CmdDisableEntry:
    case CmdEditCopy:
        // A disabled entry cannot be copied.
        ui.enabled = image == AccountTreeModel::ImageEnabledEntry;
        return true;
    case CmdEditPaste:
        ui.enabled = IsAccountImage(image) && m_copySlot != nullptr;
        return true;
    case CmdAllowAccount:
        ui.enabled = image == AccountTreeModel::ImageDisallowedAccount;
        return true;
    case CmdDisallowAccount:
        ui.enabled = image == AccountTreeModel::ImageAllowedAccount;
        return true;
    case CmdStartService:
        ui.enabled = m_doc.GetServiceState() != StateRunning;
        return true;
    case CmdStopService:
    case CmdPauseService:
        ui.enabled = m_doc.GetServiceState() == StateRunning;
        return true;
    case CmdRunEntryNow:
    case CmdEntryHistory:
        ui.enabled = IsEntryImage(image) && m_doc.GetServiceState() == StateRunning;
        return true;
    case CmdSaveChanges:
        ui.enabled = m_doc.IsModified();
        return true;
    case CmdLogTaskRuns:
        ui.enabled = true;
        ui.checked = m_doc.EventLoggingFlag() == 1;
        return true;
    case CmdSelectComputer:
    case CmdRefresh:
        ui.enabled = true;
        return true;
    case CmdEditUndo:
        ui.enabled = m_history.NextUndo() != nullptr;
        return true;
    case CmdEditRedo:
        ui.enabled = m_history.NextRedo() != nullptr;
        return true;
    default:
        return false;
    }
}

bool CUserView::OnCommand(int command) {
    switch (command) {
    case CmdAddEntry:
        RunRecorded([this] { OnAddEntry(); });
        return true;
    case CmdEditEntry:
        RunRecorded([this] { OnEditEntry(); });
        return true;
    case CmdDeleteEntry:
        RunRecorded([this] { OnDeleteEntry(); });
        return true;
    case CmdEnableEntry:
        RunRecorded([this] { OnEnableEntry(true); });
        return true;
    case CmdDisableEntry:
        RunRecorded([this] { OnEnableEntry(false); });
        return true;
    case CmdEditCopy:
        OnCopy();
        return true;
    case CmdEditPaste:
        RunRecorded([this] { OnPaste(); });
        return true;
    case CmdAllowAccount:
        RunRecorded([this] { OnAllowAccount(true); });
        return true;
    case CmdDisallowAccount:
        RunRecorded([this] { OnAllowAccount(false); });
        return true;
    case CmdEditUndo:
        OnUndo();
        return true;
    case CmdEditRedo:
        OnRedo();
        return true;
    case CmdStartService:
        OnStartService();
        return true;
    case CmdStopService:
        OnStopService();
        return true;
    case CmdPauseService:
        OnPauseService();
        return true;
    case CmdSaveChanges:
        OnSaveChanges();
        return true;
    case CmdLogTaskRuns:
        OnLogTaskRuns();
        return true;
    case CmdSelectComputer:
        OnSelectComputer();
        return true;
    case CmdRefresh:
        OnRefresh();
        return true;
    case CmdRunEntryNow:
        OnRunEntryNow();
        return true;
    case CmdEntryHistory:
        OnEntryHistory();
        return true;
    default:
        return false;
    }
}

bool CUserView::RefuseWriting(const CTabEntry& account) {
    if (!platform::Succeeded(account.ReadFailure)) {
        // An entry added now could take the number of one still stored.
        platform::ShowMessage(u"The schedule of " + account.AccountName +
                                  u" could not be read, so nothing is added to it.\n\nUse "
                                  u"Refresh once the registry can be read again.",
                              AppTitle().toStdU16String(), platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, this);
        return true;
    }
    if (account.CaseTwin.empty()) {
        return false;
    }
    platform::ShowMessage(CaseTwinWarning(account.AccountName, account.CaseTwin) +
                              u".\n\nRename one of the two accounts first.",
                          AppTitle().toStdU16String(), platform::MessageIcon::Exclamation,
                          platform::MessageButtons::Ok, this);
    return true;
}

void CUserView::OnAddEntry() {
    const uint32_t key = SelectedKey();
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        ReportMissingAccount(u"UV0004");
        return;
    }
    if (RefuseWriting(*account)) {
        return;
    }
    // FIXME: AddNewEntry drops the entry when all 65535 numbers of the
    // account are taken; the command then ends without a word.
    if (account->AddNewEntry(std::make_unique<CCronEntry>()) != 0) {
        return;
    }
    CCronEntry* entry = account->EntryList.back().get();
    CEntryDialog dialog(window());
    if (dialog.EditEntry(entry, CEntryDialog::ModeNew) == CEntryDialog::IdCancel) {
        account->DeleteEntry(entry->EntryNumber, 0, m_doc.ComputerName());
        return;
    }
    m_model->InsertEntryNodes(AccountNode(*account), *account, *entry);
    account->SaveEntry(*entry, m_doc.ComputerName());
    m_tree->ExpandNode(AccountNode(*account));
    m_doc.SetModifiedFlag();
}

void CUserView::OnEditEntry() {
    const uint32_t key = SelectedKey();
    CCronEntry* entry = FindEntry(key);
    if (entry == nullptr) {
        return;
    }
    CEntryDialog dialog(window());
    if (dialog.EditEntry(entry, CEntryDialog::ModeEdit) == CEntryDialog::IdCancel) {
        return;
    }
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    account->SaveEntry(*entry, m_doc.ComputerName());
    m_model->RefreshEntryNodes(CommandNode(), *entry);
    m_doc.SetModifiedFlag();
}

void CUserView::OnDeleteEntry() {
    const uint32_t key = SelectedKey();
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        ReportMissingAccount(u"UV0001");
        return;
    }
    CCronEntry* entry = FindEntry(key);
    if (entry == nullptr) {
        return;
    }
    if (m_copySlot == entry) {
        m_copySlot = nullptr;
    }
    account->DeleteEntry(entry->EntryNumber, 1, m_doc.ComputerName());
    m_model->DeleteNode(CommandNode());
    m_doc.SetModifiedFlag();
}

void CUserView::OnEnableEntry(bool enable) {
    const uint32_t key = SelectedKey();
    CCronEntry* entry = FindEntry(key);
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    if (entry == nullptr || account == nullptr) {
        return;
    }
    entry->SetEnabled(enable ? 1 : 0, *account, m_doc.ComputerName());
    m_model->SetNodeImage(CommandNode(), enable ? AccountTreeModel::ImageEnabledEntry
                                                : AccountTreeModel::ImageDisabledEntry);
    m_doc.SetModifiedFlag();
}

void CUserView::OnCopy() {
    m_copySlot = FindEntry(SelectedKey());
}

void CUserView::OnPaste() {
    const uint32_t key = SelectedKey();
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        ReportMissingAccount(u"UV0005");
        return;
    }
    if (RefuseWriting(*account)) {
        return;
    }
    if (m_copySlot == nullptr || account->AddNewEntry(std::make_unique<CCronEntry>()) != 0) {
        return;
    }
    CCronEntry* entry = account->EntryList.back().get();
    account->CopyEntrySettings(*entry, *m_copySlot);
    m_model->InsertEntryNodes(AccountNode(*account), *account, *entry);
    account->SaveEntry(*entry, m_doc.ComputerName());
    m_tree->ExpandNode(AccountNode(*account));
    m_doc.SetModifiedFlag();
}

void CUserView::OnAllowAccount(bool allow) {
    const uint32_t key = SelectedKey();
    CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        ReportMissingAccount(allow ? u"UV0002" : u"UV0003");
        return;
    }
    if (allow && RefuseWriting(*account)) {
        return;
    }
    if (allow) {
        account->AllowAccount(m_doc.ComputerName());
    } else {
        account->DisallowAccount(m_doc.ComputerName());
    }
    // The image follows the request; a failure has been reported by the store.
    m_model->SetNodeImage(CommandNode(), allow ? AccountTreeModel::ImageAllowedAccount
                                               : AccountTreeModel::ImageDisallowedAccount);
    m_doc.SetModifiedFlag();
}

void CUserView::OnStartService() {
    RunServiceRequest(&RequestStart);
}

void CUserView::OnStopService() {
    RunServiceRequest(&RequestStop);
}

void CUserView::OnPauseService() {
    RunServiceRequest(&RequestPause);
}

void CUserView::RunServiceRequest(ServiceRequestFunction request) {
    platform::Status why = platform::Status::Success;
    ServiceState state;
    {
        WaitCursor wait;
        platform::ClearLastRemoteError();
        state = request(
            m_doc.ComputerName(), [this](ServiceState shown) { ShowServiceState(shown); }, &why);
        m_doc.SetServiceState(state);
    }
    if (state != StateUnavailable) {
        return;
    }
    if (why == platform::Status::Timeout) {
        ReportNoAnswer(why);
        return;
    }
    // A refused or pointless request usually means that the state shown was
    // old (the service was started or stopped from elsewhere).
    m_doc.RefreshServiceState();
}

void CUserView::OnRefresh() {
    platform::Status why = platform::Status::Success;
    platform::ClearLastRemoteError();
    m_doc.RefreshServiceState(&why);
    if (why == platform::Status::Timeout) {
        ReportNoAnswer(why);
        return;
    }
    m_doc.SetEventLoggingFlag(GetEventLogging(m_doc.ComputerName()) != 0 ? 1 : 0);
    ReadRunsAndClock();
}

void CUserView::ReportNoAnswer(platform::Status why) {
    const uint32_t seconds = (InteractiveCalls::TimeoutMs() + 999) / 1000;
    ReportFailure(m_doc.ComputerName() + u" did not answer within " +
                      QString::number(seconds).toStdU16String() +
                      u" seconds.\nIts service control manager or its bridge may be hung.",
                  why, this);
}

void CUserView::OnSaveChanges() {
    if (m_doc.GetServiceState() != StateRunning) {
        platform::ShowMessage(u"The kelvand service must be RUNNING\n"
                              u"before you can notify it of changes!",
                              u"kelvedit", platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, this);
        return;
    }
    platform::Status status;
    {
        // Only around the call: a failure's box must not come up under it.
        WaitCursor wait;
        platform::ClearLastRemoteError();
        status = NotifyService(m_doc.ComputerName());
    }
    if (platform::Succeeded(status)) {
        m_doc.SetModifiedFlag(false);
        return;
    }
    m_doc.ReportNotifyFailure(status, this);
}

const CTabEntry* CUserView::CommandEntry(const CCronEntry*& entry) const {
    const uint32_t key = AccountTreeModel::NodeKeyOf(CommandNode());
    const CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    entry = account == nullptr ? nullptr : account->FindEntry(AccountTreeModel::EntryOf(key));
    return entry == nullptr ? nullptr : account;
}

void CUserView::OnRunEntryNow() {
    const CCronEntry* entry = nullptr;
    const CTabEntry* account = CommandEntry(entry);
    if (account == nullptr) {
        return;
    }
    ControlRequest request;
    request.kind = ControlKind::RunNow;
    request.account = account->AccountName;
    request.entry = entry->EntryNumber;
    ControlReply reply;
    platform::Status status;
    {
        WaitCursor wait;
        status = CallControlPipe(m_doc.ComputerName(), request, reply);
    }
    std::u16string text;
    platform::MessageIcon icon = platform::MessageIcon::Exclamation;
    if (!platform::Succeeded(status)) {
        text = u"The entry could not be started: the kelvand service did not answer.";
    } else if (reply.result != ControlResult::Success) {
        text = u"The entry could not be started: " + reply.message;
    } else {
        text = u"The entry has been started.";
        icon = platform::MessageIcon::Information;
    }
    platform::ShowMessage(text, AppTitle().toStdU16String(), icon, platform::MessageButtons::Ok,
                          this);
}

void CUserView::OnEntryHistory() {
    const CCronEntry* entry = nullptr;
    const CTabEntry* account = CommandEntry(entry);
    if (account == nullptr) {
        return;
    }
    CEntryHistoryDialog dialog(m_doc.ComputerName(), account->AccountName, entry->EntryNumber,
                               window());
    dialog.exec();
}

void CUserView::OnLogTaskRuns() {
    // The toggle follows the registry, not the document's flag.
    const std::u16string& computer = m_doc.ComputerName();
    if (GetEventLogging(computer) != 0) {
        SetEventLogging(computer, 0);
        m_doc.SetEventLoggingFlag(0);
    } else {
        SetEventLogging(computer, 1);
        m_doc.SetEventLoggingFlag(1);
    }
    m_doc.SetModifiedFlag();
}

void CUserView::OnSelectComputer() {
    // The user may still notify the service of the computer shown now.
    if (m_doc.IsModified()) {
        m_doc.ConfirmClose();
    }
    m_copySlot = nullptr;
    std::u16string computer;
    {
        CSelectComputerDialog dialog(m_network, window());
        if (dialog.SelectComputer(&computer) != CSelectComputerDialog::IdOk) {
            return;
        }
    }
    platform::ClearLastRemoteError();
    if (m_doc.Connect(computer) != 1) {
        // The document, and with it the view, stays on the computer it had.
        // The failing check has said what failed; the transport's words, if
        // it lost the computer meanwhile, are the details.
        ReportFailure(u"Unable to connect to remote computer.", platform::Status::Success, this);
        return;
    }
    RebuildForNewComputer();
}

void CUserView::RebuildForNewComputer() {
    m_copySlot = nullptr;
    // What could be undone belongs to the computer no longer shown.
    m_history.Clear();
    m_model->clear();
    m_model->SetLastRuns({});
    ServiceState state = QueryServiceState(m_doc.ComputerName());
    m_doc.SetServiceState(state);
    ShowServiceState(state);
    BuildTree();
    ReadRunsAndClock();
    m_doc.SetEventLoggingFlag(GetEventLogging(m_doc.ComputerName()) != 0 ? 1 : 0);
}

void CUserView::RunRecorded(const std::function<void()>& command) {
    const uint32_t key = SelectedKey();
    const CTabEntry* account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    const std::u16string computer = m_doc.ComputerName();
    UndoHistory::Step step;
    // A command whose account cannot be read beforehand still runs; it just
    // cannot be undone.
    const bool recorded =
        account != nullptr &&
        platform::Succeeded(AccountSnapshot::Take(computer, account->AccountName, step.before));
    command();
    if (!recorded || computer != m_doc.ComputerName()) {
        return;
    }
    account = FindAccount(m_doc.Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr ||
        !platform::Succeeded(AccountSnapshot::Take(computer, account->AccountName, step.after)) ||
        step.after == step.before) {
        return;
    }
    // The entry to show after an undo or redo: the one the command worked
    // on, or for a new one (Add, Paste) the account's newest.
    step.entryNumber =
        AccountTreeModel::EntryOf(key) != 0
            ? AccountTreeModel::EntryOf(key)
            : (account->EntryList.empty() ? 0 : account->EntryList.back()->EntryNumber);
    m_history.Push(std::move(step));
}

void CUserView::OnUndo() {
    const UndoHistory::Step* step = m_history.NextUndo();
    if (step != nullptr && ApplySnapshot(step->before, step->entryNumber, u"undo")) {
        m_history.Undone();
    }
}

void CUserView::OnRedo() {
    const UndoHistory::Step* step = m_history.NextRedo();
    if (step != nullptr && ApplySnapshot(step->after, step->entryNumber, u"redo")) {
        m_history.Redone();
    }
}

bool CUserView::ApplySnapshot(const AccountSnapshot& snapshot, uint32_t entryNumber,
                              const std::u16string& what) {
    platform::Status status;
    {
        WaitCursor wait;
        platform::ClearLastRemoteError();
        status = snapshot.Restore(m_doc.ComputerName());
        // Whatever part was written is now in the registry: the record and
        // the tree show the registry as it is, and the service has not been
        // told.
        ReloadAccount(snapshot.Account(), entryNumber);
    }
    m_doc.SetModifiedFlag();
    if (!platform::Succeeded(status)) {
        ReportFailure(u"Unable to " + what + u" the last change: the registry of " +
                          m_doc.ComputerName() + u" could not be written.",
                      status, this);
        return false;
    }
    return true;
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
    m_model->RemoveChildren(node);
    m_model->SetNodeImage(node, account.Allowed != 0 ? AccountTreeModel::ImageAllowedAccount
                                                     : AccountTreeModel::ImageDisallowedAccount);
    QStandardItem* select = node;
    if (account.Listed != 0) {
        for (const auto& entry : account.EntryList) {
            QStandardItem* entryNode = m_model->InsertEntryNodes(node, account, *entry);
            if (entry->EntryNumber == entryNumber) {
                select = entryNode;
            }
        }
    }
    m_tree->ExpandNode(node);
    m_tree->SelectNode(select);
}
