#pragma once

#include "setup/toolkit/DialogLibrary.h"

#include <string>

// Answers the dialogs from a list instead of a person, for runs that nobody
// watches (tests, unattended installs). The list comes from the environment:
//
//   MSCUISTF_SCRIPT="100:CONTINUE|300:CONTINUE:C:\TOOLS|..."
//
// Each step, in order, names the dialog it expects, the event to leave in
// "DLGEVENT" (a button's event, or any text), and for the edit dialog,
// after a second ':', the text to type first. The event HELP presses the
// Help button; the help dialog takes the next step, and the dialog the one
// after. The steps taken are counted in the toolkit's symbol MSCUISTF_STEP,
// so each installation starts at the first. A dialog whose step is missing
// or names another dialog is not shown (its procedure fails).
//
// MSCUISTF_TRACE names a file to which every dialog appends a line as it
// closes: "<template> <event>", or "<template> !<why>" when it could not be
// shown. The edit dialog adds its text, and the failure dialog the step that
// failed ("400 CONTINUE copying C:\DISK1\readme.wri to ...: why").
class EventScript {
public:
    struct Step {
        int templateNumber = 0;
        std::string event;
        bool hasText = false;
        std::string text;
    };

    static bool Active();
    // Takes the next step; false (with the reason) when there is none or it
    // is malformed.
    static bool Next(const StfDialogHost& host, Step& step, std::string& why);
    static void Trace(int templateNumber, const std::string& what);
};
