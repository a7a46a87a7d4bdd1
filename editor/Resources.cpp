/*
 * Holds the editor's menus, keys, toolbar order and prompts as tables that refer to one another
 * only through command numbers. Each table is built on the first call of its function and lives
 * until the program ends, so callers may keep the reference. The status-bar and tooltip functions
 * cut their parts out of the one string that the prompt lookup returns, and the document
 * substrings are cut from a single string in the same way.
 */
#include "editor/Resources.h"

#include <map>

const std::vector<MenuResource>& MainMenuResource() {
    // In these texts "&" marks the mnemonic letter and a tab sets off the name of the shortcut.
    // That name is only a label: the key itself is bound in the accelerator tables, Ctrl+C and
    // Ctrl+V in table 128, F5, Ctrl+Z and Ctrl+Y among the editor's own, so a changed key has to
    // be changed in both places. Separators have a null text, so look at the command before using
    // the text.
    static const std::vector<MenuResource> menu = {
        {"&File",
         {{CmdSaveChanges, "S&ave Changes..."},
          {CmdNone, nullptr},
          {CmdSelectComputer, "Select Computer..."},
          {CmdNone, nullptr},
          {CmdAppExit, "E&xit"}}},
        {"&Edit",
         {{CmdEditUndo, "&Undo\tCtrl+Z"},
          {CmdEditRedo, "&Redo\tCtrl+Y"},
          {CmdNone, nullptr},
          {CmdEditCopy, "&Copy\tCtrl+C"},
          {CmdEditPaste, "&Paste\tCtrl+V"},
          {CmdNone, nullptr},
          {CmdAddEntry, "Add Entry"},
          {CmdDeleteEntry, "Delete Entry"},
          {CmdEditEntry, "Edit Entry"},
          {CmdNone, nullptr},
          {CmdEnableEntry, "Enable Entry"},
          {CmdDisableEntry, "Disable Entry"}}},
        {"&View",
         {{CmdViewToolbar, "&Toolbar"},
          {CmdViewStatusBar, "&Status Bar"},
          {CmdWindowSplit, "S&plit"},
          {CmdNone, nullptr},
          {CmdRefresh, "&Refresh\tF5"},
          {CmdComputers, "&Computers..."}}},
        {"&Control",
         {{CmdStartService, "&Start kelvand"},
          {CmdStopService, "S&top kelvand"},
          {CmdPauseService, "&Pause kelvand"},
          {CmdNone, nullptr},
          {CmdLogTaskRuns, "&Log All Task Runs"},
          {CmdNone, nullptr},
          {CmdRunEntryNow, "&Run Entry Now"},
          {CmdEntryHistory, "Entry &History..."},
          {CmdNone, nullptr},
          {CmdDisallowAccount, "Remove Account From 'Allow' List"},
          {CmdAllowAccount, "Add Account To 'Allow' List"}}},
        {"&Help", {{CmdHelpIndex, "&Index"}, {CmdAppAbout, "&About kelvedit..."}}},
    };
    return menu;
}

const std::vector<MenuResource>& ContextMenuResource() {
    // Submenus are known by their position, 0 to 2, so a new one belongs at the end. The commands
    // are those of the menu bar under other wording, "Create New Entry..." here and "Add Entry"
    // there, which is why an item is identified by its number and not by its text.
    static const std::vector<MenuResource> menu = {
        {"Level 1",
         {{CmdStartService, "Start kelvand"},
          {CmdStopService, "Stop kelvand"},
          {CmdPauseService, "Pause kelvand"},
          {CmdNone, nullptr},
          {CmdHelpIndex, "Help"},
          {CmdAppAbout, "About kelvedit"}}},
        {"Level 2",
         {{CmdAddEntry, "Create New Entry..."},
          {CmdAllowAccount, "Add To Allow List"},
          {CmdDisallowAccount, "Remove From Allow List"},
          {CmdNone, nullptr},
          {CmdHelpIndex, "Help"},
          {CmdAppAbout, "About kelvedit"}}},
        {"Level 3",
         {{CmdEditEntry, "Edit This Entry..."},
          {CmdDeleteEntry, "Delete This Entry"},
          {CmdNone, nullptr},
          {CmdEnableEntry, "Enable Entry"},
          {CmdDisableEntry, "Disable Entry"},
          {CmdNone, nullptr},
          {CmdRunEntryNow, "Run This Entry Now"},
          {CmdEntryHistory, "Entry History..."},
          {CmdNone, nullptr},
          {CmdHelpIndex, "Help"},
          {CmdAppAbout, "About kelvedit"}}},
    };
    return menu;
}

const std::vector<AcceleratorResource>& AcceleratorResource128() {
    // Copy, paste and cut have two keys each, so a search by command can find more than one row.
    // Ctrl+S sends CmdFileSave, which is a different number from the CmdSaveChanges of the File
    // menu and the toolbar.
    static const std::vector<AcceleratorResource> table = {
        {QKeySequence(Qt::CTRL | Qt::Key_C), CmdEditCopy},
        {QKeySequence(Qt::CTRL | Qt::Key_S), CmdFileSave},
        {QKeySequence(Qt::CTRL | Qt::Key_V), CmdEditPaste},
        {QKeySequence(Qt::SHIFT | Qt::Key_Delete), CmdEditCut},
        {QKeySequence(Qt::CTRL | Qt::Key_Insert), CmdEditCopy},
        {QKeySequence(Qt::SHIFT | Qt::Key_Insert), CmdEditPaste},
        {QKeySequence(Qt::CTRL | Qt::Key_X), CmdEditCut},
    };
    return table;
}

const std::vector<AcceleratorResource>& EditorAccelerators() {
    // Kept apart from table 128, with no key in common; a key added here must not be in that table
    // already, or one press would stand for two commands.
    static const std::vector<AcceleratorResource> table = {
        {QKeySequence(Qt::Key_F5), CmdRefresh},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), CmdEditUndo},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), CmdEditRedo},
    };
    return table;
}

const std::vector<int>& ToolbarSlots() {
    // Eleven of the slots are commands, as many as ResourceImages::ToolbarImageCount, and five are
    // separators. A slot's index is therefore not an image's index: CmdAddEntry is in slot 2 but
    // is the second button. Adding or removing a button here without changing the picture strip
    // makes the two counts differ.
    static const std::vector<int> toolbar = {
        CmdSaveChanges,    CmdNone,         CmdAddEntry,     CmdDeleteEntry,
        CmdNone,           CmdStartService, CmdStopService,  CmdPauseService,
        CmdNone,           CmdEditCopy,     CmdEditPaste,    CmdNone,
        CmdSelectComputer, CmdNone,         CmdEntryHistory, CmdAppAbout,
    };
    return toolbar;
}

QString PromptString(int command) {
    // The prompt of 32813 carries "/n" where a line break was meant, so the
    // whole text is its status-bar prompt and it has no tooltip of its own.
    static const std::map<int, const char*> prompts = {
        {CmdAppExit, "Quit kelvmaster; prompts to save documents\nQuit kelvmaster"},
        {CmdEditUndo, "Undo the last action\nUndo"},
        {CmdEditRedo, "Redo the previously undone action\nRedo"},
        {CmdWindowSplit, "Split the active window into panes\nSplit"},
        {CmdHelpIndex, "Help for kelvedit operations\nIndex Help"},
        {CmdViewToolbar, "Show or hide the toolbar\nToggle ToolBar"},
        {CmdViewStatusBar, "Show or hide the status bar\nToggle StatusBar"},
        {CmdEditCut, "Cut the selection and put it on the Clipboard\nCut"},
        {CmdAppAbout, "Display program information and version\nAbout"},
        {CmdAddEntry, "Add a new crontab entry\nAdd New Entry"},
        {CmdEditEntry, "Edit selected crontab entry\nEdit Entry"},
        {CmdDeleteEntry, "Delete the selected crontab entry\nDelete Entry"},
        {CmdEnableEntry, "Enable the selected entry\nEnable Entry"},
        {CmdDisableEntry, "Disable selected entry\nDisable Entry"},
        {CmdEditCopy, "Copy the selection and put it on the Clipboard\nCopy"},
        {CmdEditPaste, "Insert Clipboard contents\nPaste"},
        {CmdAllowAccount,
         "Add selected account to the allowed user list\nAdd Account To Allow List"},
        {CmdDisallowAccount, "Remove selected account from the allowed user list\nRemove "
                             "Account From Allow List"},
        {CmdStartService, "Start kelvand service\nStart kelvand"},
        {CmdStopService, "Stop kelvand service\nStop kelvand"},
        {CmdPauseService, "Pause kelvand service\nPause kelvand"},
        {CmdSaveChanges, "Save all modifications to all crontab entries\nSave Changes"},
        {CmdLogTaskRuns, "Writes all task execution notifications to the event log/nWrite task "
                         "executions to event log"},
        {CmdSelectComputer, "Connect to remote kelvand server\nSelect Remote"},
        {CmdRefresh, "Read the accounts, their entries and the state of the kelvand service "
                     "again\nRefresh"},
        {CmdComputers,
         "List the computers of the network with their services, entries and failures\nComputers"},
        {CmdRunEntryNow, "Start the selected entry now\nRun Entry Now"},
        {CmdEntryHistory, "Show the runs of the selected entry and their output\nEntry History"},
    };
    // A command without a prompt, such as CmdNone or CmdFileSave, gives an empty string, from
    // which both functions below also return an empty string.
    auto found = prompts.find(command);
    return found == prompts.end() ? QString() : QString::fromUtf8(found->second);
}

QString StatusPrompt(int command) {
    // Takes the text before the first line break, or the whole text when there is none:
    // CmdEditUndo gives "Undo the last action".
    return PromptString(command).section(QLatin1Char('\n'), 0, 0);
}

QString TooltipPrompt(int command) {
    QString prompt = PromptString(command);
    int lineBreak = prompt.indexOf(QLatin1Char('\n'));
    // Without a line break there is no tooltip, and the status-bar text is not used in its place.
    // With one, everything after it is returned, "Undo" for CmdEditUndo.
    return lineBreak < 0 ? QString() : prompt.mid(lineBreak + 1);
}

QString AppTitle() {
    return QStringLiteral("kelvedit");
}

QString IdleMessage() {
    return QStringLiteral("Ready");
}

QString DocumentString() {
    // The parts are found by counting line breaks, so the empty ones hold places: part 0 is
    // "kelvedit", part 2 "Kelvedit" and part 5 "Kelvedit.Document". Dropping a doubled break would
    // shift every later part.
    return QStringLiteral("kelvedit\n\nKelvedit\n\n\nKelvedit.Document\nKelvedit Document");
}

QString DocumentSubstring(int index) {
    // Empty parts count as parts, so index 1 gives an empty string, and so does an index past the
    // last part, 6. A negative index would count from the end.
    return DocumentString().section(QLatin1Char('\n'), index, index);
}
