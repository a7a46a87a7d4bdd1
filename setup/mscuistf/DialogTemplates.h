#pragma once

#include <vector>

// The layouts of the library's dialogs, by template number: a title, a
// text, an optional edit field and the buttons with the event each sets.
struct DialogTemplate {
    struct Button {
        const char* label;
        const char* event; // the value of "DLGEVENT" it leaves
    };
    int number = 0;
    const char* title = "";
    const char* text = "";
    bool edit = false;           // an edit field for "EditTextIn" / "EditTextOut"
    std::vector<Button> buttons; // the first is the default
    bool help = false;           // a Help button that shows the call's help dialog
};

// The template of that number, or null.
const DialogTemplate* FindDialogTemplate(int number);
