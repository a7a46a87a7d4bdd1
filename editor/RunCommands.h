#pragma once

#include "editor/CommandFamily.h"

#include <cstdint>
#include <string>

// Run Entry Now and Entry History: the commands that ask the service of the
// computer shown about one entry's runs.
class RunCommands : public CommandFamily {
public:
    using CommandFamily::CommandFamily;

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

    void OnRunEntryNow();
    void OnEntryHistory();

private:
    void ShowHistory(const std::u16string& account, uint32_t entry);
};
