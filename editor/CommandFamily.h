#pragma once

#include "editor/CommandContext.h"
#include "editor/CommandTarget.h"

// One family of the view's commands (the entry commands, the service
// commands, ...): its enabling rules and its handlers, in a file of its own.
// The view shows and selects; a family acts on what the view has selected
// and asks the view to show the result.
class CommandFamily : public CommandTarget {
public:
    explicit CommandFamily(CommandContext& view);

    // True for a command that may change the account of the selected node:
    // the view runs it recorded for undo.
    virtual bool Recorded(int command) const;

protected:
    CommandContext& View() const { return m_view; }
    CKelveditDoc& Doc() const;

private:
    CommandContext& m_view;
};
