#pragma once

#include "editor/CommandFamily.h"

// Add Account To and Remove Account From the 'Allow' list.
class AccountCommands : public CommandFamily {
public:
    using CommandFamily::CommandFamily;

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;
    bool Recorded(int command) const override;

    void OnAllowAccount(bool allow);
};
