#include "editor/UndoCommands.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditDoc.h"
#include "editor/FailureReport.h"
#include "editor/Resources.h"
#include "editor/WaitCursor.h"
#include "platform/remote/Remote.h"

#include <algorithm>

bool UndoCommands::OnUpdateCommand(CommandUI& ui) {
    switch (ui.command) {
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

bool UndoCommands::OnCommand(int command) {
    switch (command) {
    case CmdEditUndo:
        OnUndo();
        return true;
    case CmdEditRedo:
        OnRedo();
        return true;
    default:
        return false;
    }
}

void UndoCommands::RunRecorded(const std::function<void()>& command) {
    const uint32_t key = View().SelectedKey();
    const CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    const std::u16string computer = Doc().ComputerName();
    UndoHistory::Step step;
    // A command whose account cannot be read beforehand still runs; it just
    // cannot be undone.
    const bool recorded =
        account != nullptr &&
        platform::Succeeded(AccountSnapshot::Take(computer, account->AccountName, step.before));
    command();
    if (!recorded || computer != Doc().ComputerName()) {
        return;
    }
    account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr ||
        !platform::Succeeded(AccountSnapshot::Take(computer, account->AccountName, step.after)) ||
        step.after == step.before) {
        return;
    }
    // The entry to show after an undo or redo: the one the command worked
    // on, or for a new one (Add, Paste) the account's newest.
    uint32_t newest = 0;
    for (const auto& entry : account->EntryList) {
        newest = std::max(newest, entry->EntryNumber);
    }
    step.entryNumber =
        AccountTreeModel::EntryOf(key) != 0 ? AccountTreeModel::EntryOf(key) : newest;
    m_history.Push(std::move(step));
}

void UndoCommands::OnUndo() {
    const UndoHistory::Step* step = m_history.NextUndo();
    if (step != nullptr && ApplySnapshot(step->before, step->entryNumber, u"undo")) {
        m_history.Undone();
    }
}

void UndoCommands::OnRedo() {
    const UndoHistory::Step* step = m_history.NextRedo();
    if (step != nullptr && ApplySnapshot(step->after, step->entryNumber, u"redo")) {
        m_history.Redone();
    }
}

bool UndoCommands::ApplySnapshot(const AccountSnapshot& snapshot, uint32_t entryNumber,
                                 const std::u16string& what) {
    platform::Status status;
    {
        WaitCursor wait;
        platform::ClearLastRemoteError();
        status = snapshot.Restore(Doc().ComputerName());
        // Whatever part was written is now in the registry: the record and
        // the tree show the registry as it is, and the service has not been
        // told.
        View().ReloadAccount(snapshot.Account(), entryNumber);
    }
    Doc().SetModifiedFlag();
    if (!platform::Succeeded(status)) {
        ReportFailure(u"Unable to " + what + u" the last change: the registry of " +
                          Doc().ComputerName() + u" could not be written.",
                      status, View().Owner());
        return false;
    }
    return true;
}
