#include "editor/ComputerCommands.h"

#include "editor/CComputersDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CSelectComputerDialog.h"
#include "editor/FailureReport.h"
#include "editor/PlatformNetworkBrowser.h"
#include "editor/Resources.h"
#include "editor/WaitCursor.h"
#include "platform/remote/Remote.h"
#include "store/ServiceKeys.h"

#include <QWidget>

ComputerCommands::ComputerCommands(CommandContext& view)
    : CommandFamily(view), m_network(std::make_shared<PlatformNetworkBrowser>()) {}

void ComputerCommands::SetNetworkBrowser(std::shared_ptr<NetworkBrowser> network) {
    m_network = std::move(network);
}

bool ComputerCommands::OnUpdateCommand(CommandUI& ui) {
    switch (ui.command) {
    case CmdSelectComputer:
    case CmdRefresh:
    case CmdComputers:
        ui.enabled = true;
        return true;
    default:
        return false;
    }
}

bool ComputerCommands::OnCommand(int command) {
    switch (command) {
    case CmdSelectComputer:
        OnSelectComputer();
        return true;
    case CmdRefresh:
        OnRefresh();
        return true;
    case CmdComputers:
        OnComputers();
        return true;
    default:
        return false;
    }
}

void ComputerCommands::OnSelectComputer() {
    // The user may still notify the service of the computer shown now.
    if (Doc().IsModified()) {
        Doc().ConfirmClose();
    }
    View().SetCopySlot(nullptr);
    std::u16string computer;
    {
        CSelectComputerDialog dialog(m_network, View().Owner()->window());
        if (dialog.SelectComputer(&computer) != CSelectComputerDialog::IdOk) {
            return;
        }
    }
    SwitchTo(computer);
}

bool ComputerCommands::SwitchTo(const std::u16string& computer) {
    platform::ClearLastRemoteError();
    if (Doc().Connect(computer) != 1) {
        // The document, and with it the view, stays on the computer it had.
        // The failing check has said what failed; the transport's words, if
        // it lost the computer meanwhile, are the details.
        ReportFailure(u"Unable to connect to remote computer.", platform::Status::Success,
                      View().Owner());
        return false;
    }
    View().RebuildForNewComputer();
    return true;
}

void ComputerCommands::OnRefresh() {
    platform::Status why = platform::Status::Success;
    platform::ClearLastRemoteError();
    Doc().RefreshServiceState(&why);
    if (why == platform::Status::Timeout) {
        View().ReportNoAnswer(why);
        return;
    }
    {
        WaitCursor wait;
        // An entry added or changed elsewhere (kelvantab, another editor)
        // shows now, with the tree as the user left it.
        View().ReloadAllAccounts();
    }
    Doc().SetEventLoggingFlag(GetEventLogging(Doc().ComputerName()) != 0 ? 1 : 0);
    View().ReadRunsAndClock();
}

void ComputerCommands::OnComputers() {
    if (m_computers == nullptr) {
        m_computers = new CComputersDialog(View().Owner()->window());
        QObject::connect(m_computers, &CComputersDialog::OpenComputer, View().Owner(),
                         [this](const QString& name) {
                             if (Doc().IsModified()) {
                                 Doc().ConfirmClose();
                             }
                             if (SwitchTo(name.toStdU16String())) {
                                 View().Owner()->window()->activateWindow();
                             }
                         });
    }
    m_computers->show();
    m_computers->raise();
    m_computers->activateWindow();
    m_computers->Refresh();
}
