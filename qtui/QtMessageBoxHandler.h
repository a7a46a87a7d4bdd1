#pragma once

#include "platform/ui/MessageBox.h"

#include <QString>

// Shows the messages of platform::ShowMessage as real message boxes: the
// owner window the caller named (none: modal for the whole program), the
// icon, the buttons and the caption, as plain text. Installed for the
// object's lifetime; what the programs do differently is in Options.
//
// With KV_MESSAGES_TO_STDERR=1 in the environment the handler stays out of
// the way, and the layer's default writes each message to standard error
// and answers with the first button: for runs without anyone to answer.
class QtMessageBoxHandler {
public:
    struct Options {
        // The caption of a message that comes without one.
        QString defaultCaption;
        // The first button of each set is the default, as on the platform.
        bool firstButtonIsDefault = false;
        // The window that was active before the box is active again once it
        // goes, as on the platform.
        bool reactivatePreviousWindow = false;
    };

    explicit QtMessageBoxHandler(const Options& options);
    ~QtMessageBoxHandler();
    QtMessageBoxHandler(const QtMessageBoxHandler&) = delete;
    QtMessageBoxHandler& operator=(const QtMessageBoxHandler&) = delete;

private:
    bool m_installed = false;
    platform::MessageHandler m_previous;
};
