#pragma once

#include "editor/CommandFamily.h"
#include "editor/ServiceRequests.h"

// Start, Stop and Pause kelvand, Save Changes (the notification) and Log
// All Task Runs: the commands on the service of the computer shown.
class ServiceCommands : public CommandFamily {
public:
    using CommandFamily::CommandFamily;

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

    void OnSaveChanges();
    void OnLogTaskRuns();

private:
    using RequestFunction = ServiceState (*)(const std::u16string&, const ShowStateFunction&,
                                             platform::Status*);
    // Runs a start, stop or pause request; a failed one reads the state again.
    void RunServiceRequest(RequestFunction request);
};
