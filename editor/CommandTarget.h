#pragma once

// The state that an enabling rule gives a command, as the class library's
// idle update asks for it.
struct CommandUI {
    int command = 0;
    bool enabled = false;
    bool checked = false;
};

// Something that handles commands: the view, the frame, the application.
// The frame asks its targets in order; the first that knows a command
// handles it. A command that no target knows is shown disabled.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // True when the target has a handler for the command; it then runs it.
    virtual bool OnCommand(int command) = 0;
    // True when the target has a handler; it then fills the state.
    virtual bool OnUpdateCommand(CommandUI& ui) = 0;
};
