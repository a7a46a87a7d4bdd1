#include "editor/ServiceCommands.h"

#include "editor/CKelveditDoc.h"
#include "editor/FailureReport.h"
#include "editor/Resources.h"
#include "editor/WaitCursor.h"
#include "platform/remote/Remote.h"
#include "platform/ui/MessageBox.h"
#include "store/ServiceKeys.h"

bool ServiceCommands::OnUpdateCommand(CommandUI& ui) {
    switch (ui.command) {
    case CmdStartService:
        ui.enabled = Doc().GetServiceState() != StateRunning;
        return true;
    case CmdStopService:
    case CmdPauseService:
        ui.enabled = Doc().GetServiceState() == StateRunning;
        return true;
    case CmdSaveChanges:
        ui.enabled = Doc().IsModified();
        return true;
    case CmdLogTaskRuns:
        ui.enabled = true;
        ui.checked = Doc().EventLoggingFlag() == 1;
        return true;
    default:
        return false;
    }
}

bool ServiceCommands::OnCommand(int command) {
    switch (command) {
    case CmdStartService:
        RunServiceRequest(&RequestStart);
        return true;
    case CmdStopService:
        RunServiceRequest(&RequestStop);
        return true;
    case CmdPauseService:
        RunServiceRequest(&RequestPause);
        return true;
    case CmdSaveChanges:
        OnSaveChanges();
        return true;
    case CmdLogTaskRuns:
        OnLogTaskRuns();
        return true;
    default:
        return false;
    }
}

void ServiceCommands::RunServiceRequest(RequestFunction request) {
    platform::Status why = platform::Status::Success;
    ServiceState state;
    {
        WaitCursor wait;
        platform::ClearLastRemoteError();
        state = request(
            Doc().ComputerName(), [this](ServiceState shown) { View().ShowServiceState(shown); },
            &why);
        Doc().SetServiceState(state);
    }
    if (state != StateUnavailable) {
        return;
    }
    if (why == platform::Status::Timeout) {
        View().ReportNoAnswer(why);
        return;
    }
    // A refused or pointless request usually means that the state shown was
    // old (the service was started or stopped from elsewhere).
    Doc().RefreshServiceState();
}

void ServiceCommands::OnSaveChanges() {
    if (Doc().GetServiceState() != StateRunning) {
        platform::ShowMessage(u"The kelvand service must be RUNNING\n"
                              u"before you can notify it of changes!",
                              u"kelvedit", platform::MessageIcon::Exclamation,
                              platform::MessageButtons::Ok, View().Owner());
        return;
    }
    platform::Status status;
    {
        // Only around the call: a failure's box must not come up under it.
        WaitCursor wait;
        platform::ClearLastRemoteError();
        status = NotifyService(Doc().ComputerName());
    }
    if (platform::Succeeded(status)) {
        Doc().SetModifiedFlag(false);
        return;
    }
    Doc().ReportNotifyFailure(status, View().Owner());
}

void ServiceCommands::OnLogTaskRuns() {
    // The toggle follows the registry, not the document's flag.
    const std::u16string& computer = Doc().ComputerName();
    if (GetEventLogging(computer) != 0) {
        SetEventLogging(computer, 0);
        Doc().SetEventLoggingFlag(0);
    } else {
        SetEventLogging(computer, 1);
        Doc().SetEventLoggingFlag(1);
    }
    Doc().SetModifiedFlag();
}
