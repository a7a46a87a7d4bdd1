#pragma once

#include "editor/CommandFamily.h"

#include <memory>
#include <string>

class CComputersDialog;
class NetworkBrowser;

// Select Computer..., Refresh and Computers...: which computer the window
// shows, and reading it again.
class ComputerCommands : public CommandFamily {
public:
    explicit ComputerCommands(CommandContext& view);

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

    // The network "Select Computer..." browses: the platform's unless set.
    void SetNetworkBrowser(std::shared_ptr<NetworkBrowser> network);

    void OnSelectComputer();
    void OnRefresh();
    void OnComputers();
    // Shows `computer` in the window, as Select Computer does after its
    // dialog: true when the window shows it now.
    bool SwitchTo(const std::u16string& computer);

    // The fleet overview while it is open, or null.
    CComputersDialog* Computers() const { return m_computers; }

private:
    std::shared_ptr<NetworkBrowser> m_network;
    // The overview, made on first use; a child of the main window, which
    // outlives this family.
    CComputersDialog* m_computers = nullptr;
};
