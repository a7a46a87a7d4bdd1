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
    // A symbol whose value, when set, is shown as a line below the text
    // after "detailLabel"; null: none.
    const char* detailSymbol = nullptr;
    const char* detailLabel = "";
    // Written to standard error when an event script answers instead of a
    // person, so that a run nobody watches still says what went wrong.
    bool report = false;
};

// The template of that number, or null.
const DialogTemplate* FindDialogTemplate(int number);
