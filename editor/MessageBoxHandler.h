#pragma once

#include "qtui/QtMessageBoxHandler.h"

// Shows the messages of the store, the document and the view as real message
// boxes, with the caption "kelvedit" when the caller gave none. The first
// button is the default, and the window that was active before a box is
// active again once it goes. Installed for the object's lifetime.
class MessageBoxHandler : public QtMessageBoxHandler {
public:
    MessageBoxHandler();
};
