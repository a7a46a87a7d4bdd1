/*
 * Checks which commands the frame offers in a given state of the editor. The tests bring about a
 * state by selecting a tree node, filling the copy slot or setting a flag on the document, then
 * ask QueryCommand, through the Enabled helper, what is allowed. Some also look at the QAction,
 * which holds an enabled state of its own and has to be brought up to date, or run the command to
 * see that a refused one has no effect.
 */
#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QStandardItem>

#include <map>

namespace {

class CommandStateTest : public EditorFixture {
protected:
    // The registry entries and the account list have to be in place before StartEditor, which
    // builds the tree from them. NodeOfKind relies on the enabled entry coming first and the
    // disabled one second.
    void SetUp() override {
        EditorFixture::SetUp();
        SetAccounts({u"allowed", u"barred"});
        AllowInRegistry(u"allowed");
        WriteTestEntry(u"allowed", 1, u"/bin/on", 1);
        WriteTestEntry(u"allowed", 2, u"/bin/off", 0);
        StartEditor();
    }

    // The node of each of the seven kinds, or none (-1).
    QStandardItem* NodeOfKind(int kind) {
        QStandardItem* allowed = AccountNode(QStringLiteral("allowed"));
        switch (kind) {
        case 0:
            return RootNode();
        case 1:
            return allowed;
        case 2:
            return AccountNode(QStringLiteral("barred"));
        case 3:
            return allowed->child(0);
        case 4:
            return allowed->child(1);
        case 5:
            return allowed->child(0)->child(0);
        case 6:
            // Child 4 is the last of an entry's five schedule lines and child 0 the first, so
            // kinds 5 and 6 test both ends.
            return allowed->child(0)->child(4);
        default:
            return nullptr;
        }
    }

    bool Enabled(int command) { return Frame().QueryCommand(command).enabled; }
};

// For each selected node kind (-1: none), which node-bound commands are
// enabled; the copy slot is empty.
TEST_F(CommandStateTest, NodeCommandsFollowTheSelectedImage) {
    const int commands[] = {CmdAddEntry,    CmdEditEntry,    CmdDeleteEntry,
                            CmdEnableEntry, CmdDisableEntry, CmdEditCopy,
                            CmdEditPaste,   CmdAllowAccount, CmdDisallowAccount};
    //                      Add Edit Del  En  Dis Copy Paste Allow Disallow
    const std::map<int, std::vector<bool>> table = {
        {-1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, {1, 0, 0, 0, 0, 0, 0, 0, 1}},
        {2, {1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {3, {0, 1, 1, 0, 1, 1, 0, 0, 0}},
        {4, {0, 1, 1, 1, 0, 0, 0, 0, 0}},
        // A schedule line stands for its entry (here the enabled one).
        {5, {0, 1, 1, 0, 1, 1, 0, 0, 0}},
        {6, {0, 1, 1, 0, 1, 1, 0, 0, 0}},
    };
    for (const auto& [kind, expected] : table) {
        QStandardItem* node = NodeOfKind(kind);
        Select(node);
        // Kinds are the image numbers themselves, and a null node gives -1. Stopping here keeps a
        // wrong node from being blamed on the command rules.
        ASSERT_EQ(View().SelectedImage(), kind);
        for (size_t i = 0; i < std::size(commands); ++i) {
            EXPECT_EQ(Enabled(commands[i]), expected[i])
                << "kind " << kind << " command " << commands[i];
            // The selection change has already brought the actions up to date.
            EXPECT_EQ(Frame().Action(commands[i])->isEnabled(), expected[i])
                << "kind " << kind << " action " << commands[i];
        }
    }
}

TEST_F(CommandStateTest, PasteNeedsAnAccountAndAFilledCopySlot) {
    // Copy takes only an enabled entry, hence kind 3. The slot stays filled through the selections
    // that follow, so from here on the selected node alone decides about pasting.
    Select(NodeOfKind(3));
    ASSERT_TRUE(Run(CmdEditCopy));
    ASSERT_NE(View().CopySlot(), nullptr);
    const std::map<int, bool> paste = {{-1, false}, {0, false}, {1, true},  {2, true},
                                       {3, false},  {4, false}, {5, false}, {6, false}};
    for (const auto& [kind, expected] : paste) {
        Select(NodeOfKind(kind));
        EXPECT_EQ(Enabled(CmdEditPaste), expected) << kind;
    }
}

// Stop and Pause are offered in the running state alone and Start in every other one, pending,
// paused and unavailable included. Only the document's stored state is set, so no service has to
// run.
TEST_F(CommandStateTest, ServiceCommandsFollowTheStoredState) {
    struct Row {
        ServiceState state;
        bool start, stop, pause;
    };
    const Row rows[] = {
        {StateUnavailable, 1, 0, 0}, {StateStopped, 1, 0, 0}, {StateStartPending, 1, 0, 0},
        {StateStopPending, 1, 0, 0}, {StateRunning, 0, 1, 1}, {StatePausePending, 1, 0, 0},
        {StatePaused, 1, 0, 0},
    };
    for (const Row& row : rows) {
        Doc().SetServiceState(row.state);
        EXPECT_EQ(Enabled(CmdStartService), row.start) << row.state;
        EXPECT_EQ(Enabled(CmdStopService), row.stop) << row.state;
        EXPECT_EQ(Enabled(CmdPauseService), row.pause) << row.state;
    }
}

TEST_F(CommandStateTest, SaveFollowsTheModifiedFlagAndLoggingShowsItsCheckMark) {
    EXPECT_FALSE(Enabled(CmdSaveChanges));
    Doc().SetModifiedFlag();
    EXPECT_TRUE(Enabled(CmdSaveChanges));
    EXPECT_TRUE(Enabled(CmdLogTaskRuns));
    EXPECT_FALSE(Frame().QueryCommand(CmdLogTaskRuns).checked);
    Doc().SetEventLoggingFlag(1);
    EXPECT_TRUE(Frame().QueryCommand(CmdLogTaskRuns).checked);
}

TEST_F(CommandStateTest, CommandsWithoutHandlersAreDisabledOthersAlwaysEnabled) {
    for (int command : {CmdEditUndo, CmdWindowSplit, CmdHelpIndex, CmdEditCut}) {
        EXPECT_FALSE(Enabled(command)) << command;
        // False means that the command was refused; a command that runs returns true even if the
        // user then cancels its dialog.
        EXPECT_FALSE(Run(command)) << command;
    }
    for (int command : {CmdAppAbout, CmdAppExit, CmdViewToolbar, CmdViewStatusBar,
                        CmdSelectComputer, CmdLogTaskRuns, CmdFileSave}) {
        EXPECT_TRUE(Enabled(command)) << command;
    }
}

TEST_F(CommandStateTest, OpeningAMenuBringsItsItemsUpToDate) {
    QMenu* edit = nullptr;
    for (QAction* top : Frame().menuBar()->actions()) {
        if (top->text() == QStringLiteral("&Edit")) {
            edit = top->menu();
        }
    }
    ASSERT_NE(edit, nullptr);
    // A disabled entry allows Enable, so the action is enabled here and the next statement puts it
    // out of step.
    Select(NodeOfKind(4));
    // Something changed behind the frame's back; the menu notices on opening.
    Frame().Action(CmdEnableEntry)->setEnabled(false);
    // Emitting the signal by hand stands for opening the menu, with no popup to close again.
    emit edit->aboutToShow();
    EXPECT_TRUE(Frame().Action(CmdEnableEntry)->isEnabled());
}

TEST_F(CommandStateTest, DisabledCommandDoesNotRunFromItsAccelerator) {
    Select(NodeOfKind(4));
    // The copy accelerators send 57634, whose rule refuses a disabled entry.
    EXPECT_FALSE(Run(CmdEditCopy));
    // The slot was empty before, so a null slot shows that the refused copy stored nothing.
    EXPECT_EQ(View().CopySlot(), nullptr);
}

} // namespace
