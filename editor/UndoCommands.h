#pragma once

#include "editor/CommandFamily.h"
#include "editor/UndoHistory.h"

#include <cstdint>
#include <functional>
#include <string>

// Undo and Redo of the entry and account commands, and the recording that
// makes them possible.
class UndoCommands : public CommandFamily {
public:
    using CommandFamily::CommandFamily;

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

    // Runs a command that may change the account of the selected node and
    // records the change as an undo step: the account's registry part is
    // taken before and after it.
    void RunRecorded(const std::function<void()>& command);
    // What could be undone belongs to a computer no longer shown.
    void Clear() { m_history.Clear(); }

    void OnUndo();
    void OnRedo();

private:
    // Writes an account back to a snapshot and shows it afresh; `what` names
    // the action in a failure's message.
    bool ApplySnapshot(const AccountSnapshot& snapshot, uint32_t entryNumber,
                       const std::u16string& what);

    UndoHistory m_history;
};
