#pragma once

#include "platform/ui/MessageBox.h"
#include "qtui/QtMessageBoxHandler.h"

#include <memory>

// Shows setup's messages as real message boxes, with the caption each
// message brings. Installed for the object's lifetime.
//
// A run that nobody watches (an event script answers the dialogs, or
// KV_MESSAGES_TO_STDERR=1) writes each message to standard error instead and
// answers as a person who cannot help would: Cancel (or No) where the box
// offers it, so that a file that cannot be copied ends the copy instead of
// being retried for ever, and OK otherwise.
class SetupMessageBoxHandler {
public:
    SetupMessageBoxHandler();
    ~SetupMessageBoxHandler();
    SetupMessageBoxHandler(const SetupMessageBoxHandler&) = delete;
    SetupMessageBoxHandler& operator=(const SetupMessageBoxHandler&) = delete;

    static bool Unattended();
    static platform::MessageAnswer UnattendedAnswer(platform::MessageButtons buttons);

private:
    std::unique_ptr<QtMessageBoxHandler> m_boxes; // when someone answers
    platform::MessageHandler m_previous;          // when nobody does
    bool m_installed = false;
};
