#include "editor/EntryCommands.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/EntryGroups.h"
#include "editor/Resources.h"
#include "editor/StoredEntryCheck.h"
#include "platform/ui/MessageBox.h"
#include "store/AccountNames.h"

#include <QWidget>

#include <memory>

namespace {

bool IsAccountImage(int image) {
    return image == AccountTreeModel::ImageAllowedAccount ||
           image == AccountTreeModel::ImageDisallowedAccount;
}

// True when `entry` is the account's highest-numbered entry, so that its
// line goes last among the lines sorted by number.
bool IsLast(const CTabEntry& account, const CCronEntry& entry) {
    for (const auto& other : account.EntryList) {
        if (other->EntryNumber > entry.EntryNumber) {
            return false;
        }
    }
    return true;
}

bool InPair(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t number) {
    for (const auto& [first, second] : pairs) {
        if (first == number || second == number) {
            return true;
        }
    }
    return false;
}

bool IsEntryImage(int image) {
    return image == AccountTreeModel::ImageEnabledEntry ||
           image == AccountTreeModel::ImageDisabledEntry;
}

} // namespace

bool EntryCommands::OnUpdateCommand(CommandUI& ui) {
    const int image = AccountTreeModel::NodeImage(View().CommandNode());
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
        ui.enabled = IsAccountImage(image) && View().CopySlot() != nullptr;
        return true;
    default:
        return false;
    }
}

bool EntryCommands::Recorded(int command) const {
    return command != CmdEditCopy;
}

bool EntryCommands::OnCommand(int command) {
    switch (command) {
    case CmdAddEntry:
        OnAddEntry();
        return true;
    case CmdEditEntry:
        OnEditEntry();
        return true;
    case CmdDeleteEntry:
        OnDeleteEntry();
        return true;
    case CmdEnableEntry:
        OnEnableEntry(true);
        return true;
    case CmdDisableEntry:
        OnEnableEntry(false);
        return true;
    case CmdEditCopy:
        OnCopy();
        return true;
    case CmdEditPaste:
        OnPaste();
        return true;
    default:
        return false;
    }
}

bool EntryCommands::RefuseWriting(const CTabEntry& account) {
    if (!platform::Succeeded(account.ReadFailure)) {
        // An entry added now could take the number of one still stored.
        platform::ShowMessage(u"The schedule of " + account.AccountName +
                                  u" could not be read, so nothing is added to it.\n\nUse "
                                  u"Refresh once the registry can be read again.",
                              AppTitle().toStdU16String(), platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, View().Owner());
        return true;
    }
    if (account.CaseTwin.empty()) {
        return false;
    }
    platform::ShowMessage(CaseTwinWarning(account.AccountName, account.CaseTwin) +
                              u".\n\nRename one of the two accounts first.",
                          AppTitle().toStdU16String(), platform::MessageIcon::Exclamation,
                          platform::MessageButtons::Ok, View().Owner());
    return true;
}

void EntryCommands::ShowNewEntry(CTabEntry& account, const CCronEntry& entry,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& pairsBefore) {
    if (IsLast(account, entry) && SplitPairsOf(account.EntryList) == pairsBefore) {
        View().Model()->InsertEntryLine(View().AccountNode(account), account, EntryLine{&entry});
        return;
    }
    // It completes a split line, or its number goes before others.
    View().ShowAccountEntries(account, 0);
}

void EntryCommands::OnAddEntry() {
    const uint32_t key = View().SelectedKey();
    CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        View().ReportMissingAccount(u"UV0004");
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
    const auto pairsBefore = SplitPairsOf(account->EntryList);
    CEntryDialog dialog(View().Owner()->window());
    dialog.SetAccount(account->AccountName);
    if (dialog.EditEntry(entry, CEntryDialog::ModeNew) == CEntryDialog::IdCancel) {
        account->DeleteEntry(entry->EntryNumber, 0, Doc().ComputerName());
        return;
    }
    ShowNewEntry(*account, *entry, pairsBefore);
    account->SaveEntry(*entry, Doc().ComputerName());
    View().Tree()->ExpandNode(View().AccountNode(*account));
    Doc().SetModifiedFlag();
}

void EntryCommands::OnEditEntry() {
    const uint32_t key = View().SelectedKey();
    CCronEntry* entry = View().FindEntry(key);
    if (entry == nullptr) {
        return;
    }
    CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    // What the editor showed when the dialog opened: at OK the registry
    // must still hold it, or someone else changed the entry meanwhile.
    const CCronEntry shown = *entry;
    const auto pairsBefore = SplitPairsOf(account->EntryList);
    CEntryDialog dialog(View().Owner()->window());
    dialog.SetAccount(account->AccountName);
    if (const CCronEntry* partner = SplitPartnerOf(account->EntryList, *entry)) {
        dialog.SetSplitPartner(*partner);
    }
    const std::u16string computer = Doc().ComputerName();
    const std::u16string accountName = account->AccountName;
    dialog.SetChangeCheck([computer, accountName, shown]() {
        return ChangedElsewhereText(computer, accountName, shown);
    });
    const int result = dialog.EditEntry(entry, CEntryDialog::ModeEdit);
    if (result == CEntryDialog::IdCancel) {
        return;
    }
    if (result == CEntryDialog::IdChangedElsewhere) {
        // Nothing was written: the tree shows the entry as it is now.
        View().ReloadAccount(accountName, shown.EntryNumber);
        return;
    }
    account->SaveEntry(*entry, Doc().ComputerName());
    if (SplitPairsOf(account->EntryList) == pairsBefore &&
        !InPair(pairsBefore, entry->EntryNumber)) {
        View().Model()->RefreshEntryNodes(View().CommandNode(), *entry);
    } else {
        // The edit made or broke a split line: its lines are drawn afresh.
        View().ShowAccountEntries(*account, 0);
    }
    Doc().SetModifiedFlag();
}

void EntryCommands::OnDeleteEntry() {
    const uint32_t key = View().SelectedKey();
    CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        View().ReportMissingAccount(u"UV0001");
        return;
    }
    CCronEntry* entry = View().FindEntry(key);
    if (entry == nullptr) {
        return;
    }
    if (View().CopySlot() == entry) {
        View().SetCopySlot(nullptr);
    }
    const bool paired = InPair(SplitPairsOf(account->EntryList), entry->EntryNumber);
    QStandardItem* node = View().CommandNode();
    account->DeleteEntry(entry->EntryNumber, 1, Doc().ComputerName());
    if (paired) {
        // Its other half stands alone now.
        View().ShowAccountEntries(*account, 0);
    } else {
        View().Model()->DeleteNode(node);
    }
    Doc().SetModifiedFlag();
}

void EntryCommands::OnEnableEntry(bool enable) {
    const uint32_t key = View().SelectedKey();
    CCronEntry* entry = View().FindEntry(key);
    CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    if (entry == nullptr || account == nullptr) {
        return;
    }
    const auto pairsBefore = SplitPairsOf(account->EntryList);
    entry->SetEnabled(enable ? 1 : 0, *account, Doc().ComputerName());
    if (SplitPairsOf(account->EntryList) != pairsBefore) {
        // The halves of a split line share their Enabled: one alone made
        // or broke the line.
        View().ShowAccountEntries(*account, 0);
    } else {
        View().Model()->SetNodeImage(View().CommandNode(),
                                     enable ? AccountTreeModel::ImageEnabledEntry
                                            : AccountTreeModel::ImageDisabledEntry);
    }
    Doc().SetModifiedFlag();
}

void EntryCommands::OnCopy() {
    View().SetCopySlot(View().FindEntry(View().SelectedKey()));
}

void EntryCommands::OnPaste() {
    const uint32_t key = View().SelectedKey();
    CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        View().ReportMissingAccount(u"UV0005");
        return;
    }
    if (RefuseWriting(*account)) {
        return;
    }
    CCronEntry* copied = View().CopySlot();
    if (copied == nullptr || account->AddNewEntry(std::make_unique<CCronEntry>()) != 0) {
        return;
    }
    CCronEntry* entry = account->EntryList.back().get();
    const auto pairsBefore = SplitPairsOf(account->EntryList);
    account->CopyEntrySettings(*entry, *copied);
    ShowNewEntry(*account, *entry, pairsBefore);
    account->SaveEntry(*entry, Doc().ComputerName());
    View().Tree()->ExpandNode(View().AccountNode(*account));
    Doc().SetModifiedFlag();
}
