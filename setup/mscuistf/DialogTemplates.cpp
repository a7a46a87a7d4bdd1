/*
 * Keeps the wording, buttons and options of the setup dialogs in one table and finds them by
 * template number. The table is built on the first lookup and does not change afterwards, so a
 * returned pointer stays good until static destruction. A button's event string is what the dialog
 * leaves in "DLGEVENT" and also the name by which a script step finds the button to press.
 */
#include "setup/mscuistf/DialogTemplates.h"

namespace {

const std::vector<DialogTemplate>& Templates() {
    // Entries are filled by position, in the field order of DialogTemplate, and trailing fields
    // left out keep their defaults. That is why 6400, which has no detail line, still spells out
    // nullptr and "" to reach its final `true` for `report`. A field added in the middle of the
    // struct would shift the values here.
    static const std::vector<DialogTemplate> templates = {
        {100,
         "Welcome",
         "Welcome to Setup of the Quendel Software cron daemon.\n\n"
         "Setup installs kelvand2, the service that runs scheduled commands on this computer at "
         "the times you choose, and kelvedit, the editor of its schedules.\n\n"
         "Choose Continue to install them, or Exit to leave Setup without installing anything.",
         false,
         {{"&Continue", "CONTINUE"}, {"E&xit", "EXIT"}},
         true},
        {200,
         "Exit Setup",
         "Setup has not finished installing kelvand.\n\n"
         "If you exit now, kelvand will not be installed; you can run Setup again at another "
         "time.\n\n"
         "Choose Continue to return to Setup, or Exit Setup to leave it.",
         false,
         {{"&Continue", "CONTINUE"}, {"E&xit Setup", "EXIT"}},
         true},
        {300,
         "Destination Directory",
         "Setup will install kelvedit and its Read Me document in the directory below.\n\n"
         "To install them elsewhere, type the full path of another directory, for example "
         "C:\\TOOLS. The service itself always goes to the system directory.",
         true,
         {{"&Continue", "CONTINUE"}, {"&Back", "BACK"}, {"E&xit", "EXIT"}},
         true},
        {400,
         "Setup Failed",
         "Setup could not complete the installation of kelvand.\n\n"
         "The files copied so far stay where they are. If the service was installed before, "
         "remove it first (kelvand2 -remove in the system directory), then run Setup again.",
         false,
         {{"&OK", "CONTINUE"}},
         false,
         "FailedStep",
         "Failed step: ",
         true},
        {900,
         "Setup Help",
         "Setup copies the kelvand2 service to the system directory, and kelvedit with its "
         "Read Me document to the destination directory. It registers the service to start "
         "with the computer and adds a Quendel Software folder with both to the desktop's "
         "menu.\n\n"
         "Continue goes on to the next step, Back returns to the previous one and Exit leaves "
         "Setup. Nothing is installed before the files are copied.",
         false,
         {{"&Continue", "CONTINUE"}},
         false},
        {6400,
         "Invalid Directory",
         "The directory you entered cannot be used.\n\n"
         "Please type the full path of a directory, beginning with a drive letter (for example "
         "C:\\QUENDEL), that is not the folder Setup is installing from.",
         false,
         {{"&OK", "CONTINUE"}},
         false,
         nullptr,
         "",
         true},
    };
    return templates;
}

} // namespace

// 300 gives the one layout with an edit field; an unlisted number such as 500 gives null, which
// DialogFor traces as "!no such dialog".
const DialogTemplate* FindDialogTemplate(int number) {
    // By reference, because the address returned must be that of the table's own entry; a copy
    // would be gone after the loop.
    for (const DialogTemplate& entry : Templates()) {
        if (entry.number == number) {
            return &entry;
        }
    }
    return nullptr;
}
