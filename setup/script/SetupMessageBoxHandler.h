#pragma once

#include "platform/ui/MessageBox.h"

// Shows setup's messages as real message boxes, modal for the whole
// program (or for the owner window the caller named). Installed for the
// object's lifetime. With KV_MESSAGES_TO_STDERR=1 in the environment it
// stays out of the way, and the layer writes each message to standard error
// and answers with the first button: for runs that nobody watches.
class SetupMessageBoxHandler {
public:
    SetupMessageBoxHandler();
    ~SetupMessageBoxHandler();
    SetupMessageBoxHandler(const SetupMessageBoxHandler&) = delete;
    SetupMessageBoxHandler& operator=(const SetupMessageBoxHandler&) = delete;

    static platform::MessageAnswer Show(const platform::MessageRequest& request);

private:
    bool m_installed = false;
    platform::MessageHandler m_previous;
};
