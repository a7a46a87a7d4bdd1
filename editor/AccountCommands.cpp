#include "editor/AccountCommands.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditDoc.h"
#include "editor/Resources.h"
#include "platform/ui/MessageBox.h"
#include "store/AccountNames.h"

bool AccountCommands::OnUpdateCommand(CommandUI& ui) {
    const int image = AccountTreeModel::NodeImage(View().CommandNode());
    switch (ui.command) {
    case CmdAllowAccount:
        ui.enabled = image == AccountTreeModel::ImageDisallowedAccount;
        return true;
    case CmdDisallowAccount:
        ui.enabled = image == AccountTreeModel::ImageAllowedAccount;
        return true;
    default:
        return false;
    }
}

bool AccountCommands::Recorded(int) const {
    return true;
}

bool AccountCommands::OnCommand(int command) {
    switch (command) {
    case CmdAllowAccount:
        OnAllowAccount(true);
        return true;
    case CmdDisallowAccount:
        OnAllowAccount(false);
        return true;
    default:
        return false;
    }
}

void AccountCommands::OnAllowAccount(bool allow) {
    const uint32_t key = View().SelectedKey();
    CTabEntry* account = FindAccount(Doc().Accounts(), AccountTreeModel::AccountOf(key));
    if (account == nullptr) {
        View().ReportMissingAccount(allow ? u"UV0002" : u"UV0003");
        return;
    }
    if (allow && !platform::Succeeded(account->ReadFailure)) {
        platform::ShowMessage(u"The schedule of " + account->AccountName +
                                  u" could not be read, so it is not allowed now.\n\nUse "
                                  u"Refresh once the registry can be read again.",
                              AppTitle().toStdU16String(), platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, View().Owner());
        return;
    }
    if (allow && !account->CaseTwin.empty()) {
        platform::ShowMessage(CaseTwinWarning(account->AccountName, account->CaseTwin) +
                                  u".\n\nRename one of the two accounts first.",
                              AppTitle().toStdU16String(), platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, View().Owner());
        return;
    }
    if (allow) {
        account->AllowAccount(Doc().ComputerName());
    } else {
        account->DisallowAccount(Doc().ComputerName());
    }
    // The image follows the request; a failure has been reported by the store.
    View().Model()->SetNodeImage(View().CommandNode(),
                                 allow ? AccountTreeModel::ImageAllowedAccount
                                       : AccountTreeModel::ImageDisallowedAccount);
    Doc().SetModifiedFlag();
}
