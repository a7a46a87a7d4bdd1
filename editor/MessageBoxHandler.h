#pragma once

#include "platform/ui/MessageBox.h"

// Shows the messages of the store, the document and the view as real message
// boxes: the owner window the caller named (none: a box of its own), the
// icon, the buttons, and the caption, "kelvedit" when the caller gave none.
// Installed for the object's lifetime.
//
// With KV_MESSAGES_TO_STDERR=1 in the environment the handler stays out of
// the way, and the layer's default writes each message to standard error
// and answers with the first button: for runs without anyone to answer.
class MessageBoxHandler {
public:
    MessageBoxHandler();
    ~MessageBoxHandler();
    MessageBoxHandler(const MessageBoxHandler&) = delete;
    MessageBoxHandler& operator=(const MessageBoxHandler&) = delete;

    static platform::MessageAnswer Show(const platform::MessageRequest& request);

private:
    bool m_installed = false;
    platform::MessageHandler m_previous;
};
