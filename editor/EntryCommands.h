#pragma once

#include "editor/CommandFamily.h"

#include <cstdint>
#include <utility>
#include <vector>

class CCronEntry;
class CTabEntry;

// Add, Edit, Delete, Enable and Disable Entry, Copy and Paste: the commands
// that change one entry of the selected account, with the entry dialog.
class EntryCommands : public CommandFamily {
public:
    using CommandFamily::CommandFamily;

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;
    bool Recorded(int command) const override;

    void OnAddEntry();
    void OnEditEntry();
    void OnDeleteEntry();
    void OnEnableEntry(bool enable);
    void OnCopy();
    void OnPaste();

private:
    // The new entry's line: after the others, unless it goes elsewhere or
    // completes a split line, when the account's lines are drawn afresh.
    void ShowNewEntry(CTabEntry& account, const CCronEntry& entry,
                      const std::vector<std::pair<uint32_t, uint32_t>>& pairsBefore);
    // True, after saying why, for an account whose name differs from
    // another's only in letter case, or whose schedule could not be read:
    // nothing may be added to it.
    bool RefuseWriting(const CTabEntry& account);
};
