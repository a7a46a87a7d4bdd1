#pragma once

// The editor's resources: command numbers, menus, accelerators, the toolbar's
// slots and the prompt strings. The numbers are the ones the program has
// always used, so the command routing and the tests speak of them as numbers.

#include <QKeySequence>
#include <QString>

#include <vector>

enum CommandId : int {
    CmdNone = 0, // a separator in the tables below
    CmdSelectComputer = 32785,
    CmdSaveChanges = 32786,
    CmdStartService = 32790,
    CmdStopService = 32791,
    CmdPauseService = 32792,
    CmdAddEntry = 32805,
    CmdDeleteEntry = 32806,
    CmdEditEntry = 32807,
    CmdDisallowAccount = 32809,
    CmdAllowAccount = 32810,
    CmdEnableEntry = 32811,
    CmdDisableEntry = 32812,
    CmdLogTaskRuns = 32813,
    CmdRefresh = 32814, // reads the service's state again
    CmdRunEntryNow = 32815,
    CmdEntryHistory = 32816,
    CmdComputers = 32817, // the fleet overview
    CmdFileSave = 57603,
    CmdEditCopy = 57634,
    CmdEditCut = 57635,
    CmdEditPaste = 57637,
    CmdEditUndo = 57643,
    CmdEditRedo = 57644,
    CmdWindowSplit = 57653,
    CmdAppAbout = 57664,
    CmdAppExit = 57665,
    CmdHelpIndex = 57666,
    CmdViewToolbar = 59392,
    CmdViewStatusBar = 59393,
};

// Resource numbers that other code refers to.
constexpr int IdrMainFrame = 128; // menu, accelerators, icon, document string, toolbar bitmap
constexpr int IdbTreeImages = 131;
constexpr int IdrContextMenus = 134;
constexpr int IddAboutBox = 100;
constexpr int IddEntryDialog = 130;
constexpr int IddSelectComputer = 136;
constexpr int IdbNetworkImages = 137;
constexpr int IdcComputerName = 1015;
constexpr int IdcNetworkTree = 1016;
constexpr int IdcStatusLine = 1124;
constexpr int IdcTree = 1125;
constexpr int IdIndicatorCaps = 59137;
constexpr int IdIndicatorNum = 59138;
constexpr int IdIndicatorScroll = 59139;

struct MenuItemResource {
    int command; // CmdNone: a separator
    const char* text;
};

struct MenuResource {
    const char* title;
    std::vector<MenuItemResource> items;
};

struct AcceleratorResource {
    QKeySequence keys;
    int command;
};

// Menu 128, the menu bar, in its order.
const std::vector<MenuResource>& MainMenuResource();
// Menu 134: submenus 0 "Level 1", 1 "Level 2" and 2 "Level 3".
const std::vector<MenuResource>& ContextMenuResource();
// Accelerator table 128.
const std::vector<AcceleratorResource>& AcceleratorResource128();
// The keys the editor adds to table 128 for its own commands.
const std::vector<AcceleratorResource>& EditorAccelerators();
// The sixteen toolbar slots; CmdNone is a separator, which takes no image.
const std::vector<int>& ToolbarSlots();

// The prompt string of a command: status-bar prompt, "\n", tooltip. Empty
// when the command has none.
QString PromptString(int command);
QString StatusPrompt(int command);
QString TooltipPrompt(int command);

// String 57344, the application title and caption of message boxes.
QString AppTitle();
// String 57345, the idle text of the status bar.
QString IdleMessage();
// Document string 128 and its substrings.
QString DocumentString();
QString DocumentSubstring(int index);
