#include "editor/RunCommands.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryHistoryDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/Resources.h"
#include "editor/WaitCursor.h"
#include "platform/ui/MessageBox.h"
#include "store/ControlClient.h"

#include <QWidget>

namespace {

// Why a run of the history never started, or empty for one that did.
std::u16string NotStartedReason(const RunRecord& run) {
    switch (static_cast<RunEnd>(run.ended)) {
    case RunEnd::LogonFailed:
        return u"the logon as " + (run.ranAs.empty() ? std::u16string(u"its account") : run.ranAs) +
               u" was refused (check the account name, domain and password)";
    case RunEnd::NotStarted:
        return u"the program could not be started (check the command line)";
    case RunEnd::OverlapSkipped:
        return u"a run of it was still going, and the entry skips a start then";
    default:
        return {};
    }
}

QString Number(uint64_t number) {
    return QString::number(number);
}

} // namespace

bool RunCommands::OnUpdateCommand(CommandUI& ui) {
    switch (ui.command) {
    case CmdRunEntryNow:
    case CmdEntryHistory: {
        const int image = AccountTreeModel::NodeImage(View().CommandNode());
        ui.enabled = (image == AccountTreeModel::ImageEnabledEntry ||
                      image == AccountTreeModel::ImageDisabledEntry) &&
                     Doc().GetServiceState() == StateRunning;
        return true;
    }
    default:
        return false;
    }
}

bool RunCommands::OnCommand(int command) {
    switch (command) {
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

void RunCommands::OnRunEntryNow() {
    const CCronEntry* entry = nullptr;
    const CTabEntry* account = View().CommandEntry(entry);
    if (account == nullptr) {
        return;
    }
    const std::u16string accountName = account->AccountName;
    const uint32_t entryNumber = entry->EntryNumber;
    ControlRequest request;
    request.kind = ControlKind::RunNow;
    request.account = accountName;
    request.entry = entryNumber;
    ControlReply reply;
    platform::Status status;
    // The launch is recorded at once; a run that never started tells why.
    RunRecord launched;
    bool found = false;
    {
        WaitCursor wait;
        status = CallControlPipe(Doc().ComputerName(), request, reply);
        // A launch that did not start is answered as a failure; its record,
        // the entry's newest, names the run and why.
        if (platform::Succeeded(status) && (reply.result == ControlResult::Success ||
                                            reply.result == ControlResult::Failed)) {
            ControlRequest history;
            history.kind = ControlKind::History;
            history.scope = HistoryScope::Entry;
            history.account = accountName;
            history.entry = entryNumber;
            history.count = 5;
            ControlReply runs;
            if (platform::Succeeded(CallControlPipe(Doc().ComputerName(), history, runs)) &&
                runs.result == ControlResult::Success) {
                for (const RunRecord& run : runs.runs) {
                    const bool newestRefused = reply.result == ControlResult::Failed &&
                                               &run == &runs.runs.front() &&
                                               !NotStartedReason(run).empty();
                    if ((reply.result == ControlResult::Success && run.run == reply.run) ||
                        newestRefused) {
                        launched = run;
                        found = true;
                    }
                }
            }
        }
    }
    const QString which = QStringLiteral("entry %1").arg(entryNumber);
    platform::MessageRequest message;
    message.caption = AppTitle().toStdU16String();
    message.owner = View().Owner();
    message.icon = platform::MessageIcon::Exclamation;
    if (!platform::Succeeded(status)) {
        message.text = u"The entry could not be started: the kelvand service did not answer.";
        platform::ShowMessage(message);
        return;
    }
    if (reply.result != ControlResult::Success && !found) {
        message.text = u"The entry could not be started: " + reply.message;
        platform::ShowMessage(message);
        return;
    }
    const QString run = QStringLiteral("Run %1 of %2").arg(Number(found ? launched.run : reply.run),
                                                           which);
    const std::u16string reason = found ? NotStartedReason(launched) : std::u16string();
    if (!reason.empty()) {
        message.text = (run + QStringLiteral(" did not start: ")).toStdU16String() + reason +
                       u".\n\nOpen the entry's history?";
    } else {
        message.text =
            (run + QStringLiteral(" started.\n\nOpen the entry's history?")).toStdU16String();
        message.icon = platform::MessageIcon::Information;
    }
    message.buttons = platform::MessageButtons::YesNo;
    message.secondButtonIsDefault = true;
    if (platform::ShowMessage(message) == platform::MessageAnswer::Yes) {
        ShowHistory(accountName, entryNumber);
    }
}

void RunCommands::OnEntryHistory() {
    const CCronEntry* entry = nullptr;
    const CTabEntry* account = View().CommandEntry(entry);
    if (account == nullptr) {
        return;
    }
    ShowHistory(account->AccountName, entry->EntryNumber);
}

void RunCommands::ShowHistory(const std::u16string& account, uint32_t entry) {
    CEntryHistoryDialog dialog(Doc().ComputerName(), account, entry, View().Owner()->window());
    dialog.exec();
}
