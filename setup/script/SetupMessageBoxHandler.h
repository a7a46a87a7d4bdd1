#pragma once

#include "qtui/QtMessageBoxHandler.h"

// Shows setup's messages as real message boxes, with the caption each
// message brings. Installed for the object's lifetime.
class SetupMessageBoxHandler : public QtMessageBoxHandler {
public:
    SetupMessageBoxHandler();
};
