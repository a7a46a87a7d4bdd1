/*
 * Drives the editor's tree view with real clicks and keys and compares the nodes, selection,
 * layout and popup menus with fixed expectations. Tests that need data write the accounts and
 * entries first and then call StartEditor, which builds the tree from them. A node carries an
 * image number and a key: the image picks the popup submenu, and the key leads back to the account
 * or entry behind the node. Clicks are aimed at viewport positions, so the parents of a clicked
 * node must be expanded and laid out beforehand.
 */
#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItem>
#include <QTest>
#include <QTimer>

namespace {

class TreeViewTest : public EditorFixture {
protected:
    // Enumeration order differs from the sorted order on purpose.
    void SetUpComputer() {
        // The position in this list becomes the account's number, starting at 1: zed 1, alice 2,
        // Bob 3, carol 4. The keys spelled out in the tests rest on it, so a change of the order
        // here breaks them.
        SetAccounts({u"zed", u"alice", u"Bob", u"carol"});
        AllowInRegistry(u"alice");
        AllowInRegistry(u"zed");
        // Entry 10 is written before 9, and 300 sorts between them as text, so neither writing
        // order nor name order passes for order by number.
        WriteTestEntry(u"alice", 10, u"/bin/ten");
        WriteTestEntry(u"alice", 9, u"/bin/nine", 0);
        WriteTestEntry(u"alice", 300, u"/bin/three hundred");
        WriteTestEntry(u"zed", 1, u"/bin/zed");
    }

    // Right-clicks the tree, pops down whatever menu that brings up, and
    // tells what the menu offered.
    struct PopupSeen {
        // Stays false when the click brings up no popup.
        bool shown = false;
        QStringList texts;
        // Runs parallel to texts: separators are left out of both, so one index means the same
        // item in each.
        std::vector<bool> enabled;
    };
    // The click does not return while a menu is up, so the menu has to be read and closed from a
    // timer that fires inside the menu's own loop. Without a menu the click returns at once, and
    // the timer ends with this function.
    PopupSeen RightClickAndClosePopup(const QPoint& at) {
        PopupSeen seen;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The timer may fire before the popup is up; it then tries again 5 ms later.
            if (menu == nullptr) {
                return;
            }
            // Stopped before the menu closes, so that its items are not gathered a second time.
            timer.stop();
            seen.shown = true;
            for (QAction* action : menu->actions()) {
                if (!action->isSeparator()) {
                    seen.texts << action->text();
                    seen.enabled.push_back(action->isEnabled());
                }
            }
            menu->close();
        });
        timer.start();
        // The popup runs its own loop inside the click and ends when closed.
        RightClick(at);
        return seen;
    }

    // Takes viewport coordinates, as CentreOf gives them. It closes nothing, so it suits only
    // clicks that bring up no menu; otherwise use RightClickAndClosePopup.
    void RightClick(const QPoint& at) {
        QTest::mouseClick(View().Tree()->viewport(), Qt::RightButton, {}, at);
    }

    // A node under a collapsed parent has no valid rectangle in Qt, so expand its parents before
    // asking for its centre.
    QPoint CentreOf(QStandardItem* node) {
        return View().Tree()->visualRect(View().Model()->indexFromItem(node)).center();
    }
};

TEST_F(TreeViewTest, BuildsRootAccountsEntriesAndFiveLinesInTheirOrder) {
    SetUpComputer();
    StartEditor();
    QStandardItem* root = RootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(View().Model()->rowCount(), 1);
    EXPECT_EQ(root->text(), QStringLiteral("EDITORTEST kelvand entries"));
    EXPECT_EQ(AccountTreeModel::NodeImage(root), 0);
    EXPECT_EQ(AccountTreeModel::NodeKeyOf(root), 0u);
    EXPECT_FALSE(View().Tree()->isExpanded(View().Model()->indexFromItem(root)));

    // Sorted by text, whatever the enumeration order; numbered by it.
    struct AccountRow {
        const char* name;
        int image;
        uint32_t number;
    };
    // Image 1 marks the accounts put on the allow list, 2 the others. zed stands last but keeps
    // number 1, since it was enumerated first.
    const AccountRow expected[] = {{"alice", 1, 2}, {"Bob", 2, 3}, {"carol", 2, 4}, {"zed", 1, 1}};
    ASSERT_EQ(root->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        QStandardItem* node = root->child(row);
        EXPECT_EQ(node->text(), QString::fromUtf8(expected[row].name));
        EXPECT_EQ(AccountTreeModel::NodeImage(node), expected[row].image) << expected[row].name;
        EXPECT_EQ(AccountTreeModel::NodeKeyOf(node), expected[row].number) << expected[row].name;
        CTabEntry* account = FindAccount(Doc().Accounts(), expected[row].number);
        ASSERT_NE(account, nullptr);
        // The link holds both ways: the node's key finds the account, and the account points at
        // its node.
        EXPECT_EQ(account->TreeItem, node);
    }

    // Entries stand by number (9, 10, 300), not in the registry's order of
    // names ("10", "300", "9"), each with its schedule in crontab's words.
    CTabEntry* alice = FindAccount(Doc().Accounts(), 2);
    ASSERT_EQ(alice->EntryList.size(), 3u);
    QStandardItem* aliceNode = AccountNode(QStringLiteral("alice"));
    ASSERT_EQ(aliceNode->rowCount(), 3);
    int row = 0;
    for (uint32_t number : {9u, 10u, 300u}) {
        const CCronEntry* entry = alice->FindEntry(number);
        ASSERT_NE(entry, nullptr);
        QStandardItem* node = aliceNode->child(row++);
        // Minute 5, hours 0 and 12, day 1, January and December, Monday, Wednesday and Friday: the
        // same schedule that the five lines below spell out in another order.
        EXPECT_EQ(AccountTreeModel::ScheduleText(node), QStringLiteral("5 0,12 1 1,12 1,3,5"));
        EXPECT_EQ(node->text(),
                  QStringLiteral("Command:  ") + QString::fromStdU16String(entry->CmdString));
        EXPECT_EQ(AccountTreeModel::NodeImage(node), entry->Enabled ? 3 : 4);
        // Entry number in the upper 16 bits, account number in the lower: entry 9 of alice gives 9
        // * 65536 + 2 = 589826.
        uint32_t key = (entry->EntryNumber << 16) | 2;
        EXPECT_EQ(AccountTreeModel::NodeKeyOf(node), key);
        const char* lines[5] = {"DOM:  1 ", "DOW:  Mon Wed Fri ", "Month:  Jan Dec ",
                                "Hour:  0 12 ", "Minute:  5 "};
        const int images[5] = {5, 5, 5, 6, 6};
        ASSERT_EQ(node->rowCount(), 5);
        for (int line = 0; line < 5; ++line) {
            EXPECT_EQ(node->child(line)->text(), QString::fromUtf8(lines[line]));
            EXPECT_EQ(AccountTreeModel::NodeImage(node->child(line)), images[line]);
            // A line carries its entry's key, so a selected line still leads to the entry it
            // belongs to.
            EXPECT_EQ(AccountTreeModel::NodeKeyOf(node->child(line)), key);
            EXPECT_EQ(node->child(line)->rowCount(), 0);
        }
    }
    EXPECT_EQ(AccountNode(QStringLiteral("Bob"))->rowCount(), 0);
    EXPECT_EQ(View().FindEntry((300u << 16) | 2)->CmdString, u"/bin/three hundred");
    // Both halves of the key must match: alice has no entry 301, and no account has the number 9.
    EXPECT_EQ(View().FindEntry((301u << 16) | 2), nullptr);
    EXPECT_EQ(View().FindEntry((300u << 16) | 9), nullptr);
}

TEST_F(TreeViewTest, ComputerWithoutAccountsShowsTheRootAlone) {
    StartEditor();
    ASSERT_NE(RootNode(), nullptr);
    EXPECT_EQ(RootNode()->rowCount(), 0);
}

TEST_F(TreeViewTest, AccountNotListedShowsNoEntries) {
    SetUpComputer();
    StartEditor();
    CTabEntry* alice = FindAccount(Doc().Accounts(), 2);
    ASSERT_FALSE(alice->EntryList.empty());
    // The entries stay in memory; only the flag changes. This shows that the tree goes by Listed
    // and not by whether EntryList is empty.
    alice->Listed = 0;
    // Clearing the model deletes its nodes, so node pointers taken earlier must not be used after
    // this; look them up again once BuildTree has run.
    View().Model()->clear();
    View().BuildTree();
    EXPECT_EQ(AccountNode(QStringLiteral("alice"))->rowCount(), 0);
    EXPECT_EQ(AccountNode(QStringLiteral("zed"))->rowCount(), 1);
}

TEST_F(TreeViewTest, StatusLineNamesComputerAndStateAndKeepsItsStripOnResize) {
    StartEditor();
    QLabel* status = View().StatusLine();
    // No manager runs on this computer.
    EXPECT_EQ(status->text(), QStringLiteral("EDITORTEST kelvand status:  UNAVAILABLE"));
    EXPECT_EQ(Doc().GetServiceState(), StateUnavailable);
    EXPECT_TRUE(status->font().bold());
    EXPECT_EQ(status->font().pixelSize(), 12);
    EXPECT_EQ(View().Tree()->font().pixelSize(), 12);
    EXPECT_FALSE(View().Tree()->font().bold());
    EXPECT_EQ(View().Tree()->indentation(), 16);
    // A usual size, a low wide one and a narrow high one. The expected rectangles come from the
    // view's own size, so what the frame keeps for itself does not matter: the status line has the
    // top 20 pixels, the tree the rest.
    for (QSize size : {QSize(640, 480), QSize(900, 300), QSize(320, 700)}) {
        Frame().resize(size);
        QApplication::processEvents();
        EXPECT_EQ(status->geometry(), QRect(0, 0, View().width(), 20));
        EXPECT_EQ(View().Tree()->geometry(), QRect(0, 20, View().width(), View().height() - 20));
    }
}

TEST_F(TreeViewTest, RightClickShowsTheMenuOfTheSelectedNodesLevel) {
    SetUpComputer();
    StartEditor();
    View().Tree()->expandAll();
    QApplication::processEvents();
    QStandardItem* bob = AccountNode(QStringLiteral("Bob"));
    QStandardItem* zedEntry = EntryNode(QStringLiteral("zed"), 0);
    // Child 3 is the Hour line, which has image 6 and therefore no menu.
    QStandardItem* line = zedEntry->child(3);

    struct Case {
        QStandardItem* selected;
        bool shown;
        QStringList texts;
    };
    const QStringList level1 = {"Start kelvand", "Stop kelvand", "Pause kelvand", "Help",
                                "About kelvedit"};
    const QStringList level2 = {"Create New Entry...", "Add To Allow List",
                                "Remove From Allow List", "Help", "About kelvedit"};
    const QStringList level3 = {
        "Edit This Entry...", "Delete This Entry", "Enable Entry", "Disable Entry",
        "Run This Entry Now", "Entry History...",  "Help",         "About kelvedit"};
    const Case cases[] = {{RootNode(), true, level1},
                          {bob, true, level2},
                          {zedEntry, true, level3},
                          {line, false, {}}};
    for (const Case& c : cases) {
        Select(c.selected);
        // Anywhere in the tree: the menu belongs to the selected node.
        PopupSeen seen = RightClickAndClosePopup(CentreOf(RootNode()));
        EXPECT_EQ(seen.shown, c.shown) << c.selected->text().toStdString();
        EXPECT_EQ(seen.texts, c.texts);
        EXPECT_EQ(View().Tree()->SelectedNode(), c.selected) << "the click selects nothing";
    }

    // The menu's items follow the same rules as the menu bar: Bob is not
    // allowed, and Help has no handler.
    Select(bob);
    PopupSeen seen = RightClickAndClosePopup(CentreOf(bob));
    ASSERT_EQ(seen.enabled.size(), 5u);
    // In the order of level2: create and add are enabled, remove and Help are not, About is.
    EXPECT_EQ(seen.enabled, (std::vector<bool>{true, true, false, false, true}));

    // With nothing selected nothing pops up.
    Select(nullptr);
    // The spy shows that the tree does not even ask for a menu, which is more than seeing none
    // appear.
    QSignalSpy spy(View().Tree(), &CUserTreeCtrl::ContextMenuRequested);
    RightClick(CentreOf(bob));
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TreeViewTest, ContextSubmenuFollowsTheImage) {
    // Root gives submenu 0, both account images 1, both entry images 2. The schedule lines (5 and
    // 6) and the unused 7 give -1, no menu, as does the -1 that stands for no selection.
    const int expected[] = {0, 1, 1, 2, 2, -1, -1, -1};
    for (int image = 0; image < 8; ++image) {
        EXPECT_EQ(CUserTreeCtrl::ContextSubmenuFor(image), expected[image]) << image;
    }
    EXPECT_EQ(CUserTreeCtrl::ContextSubmenuFor(-1), -1);
}

TEST_F(TreeViewTest, ClickOnEmptySpaceOrCtrlClickKeepsTheSelection) {
    SetUpComputer();
    StartEditor();
    CUserTreeCtrl* tree = View().Tree();
    tree->expand(View().Model()->indexFromItem(RootNode()));
    QApplication::processEvents();
    QStandardItem* bob = AccountNode(QStringLiteral("Bob"));
    Select(bob);
    // With only the root expanded there are five rows, so a point 3 pixels above the bottom edge
    // lies below the last one.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(5, tree->viewport()->height() - 3));
    EXPECT_EQ(tree->SelectedNode(), bob) << "a click on empty space";
    // Qt's item views can unselect a selected row on Ctrl+click, and Ctrl+Space can do the same
    // from the keyboard. Both must leave bob selected here.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier, CentreOf(bob));
    EXPECT_EQ(tree->SelectedNode(), bob) << "a Ctrl+click on the selected node";
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(tree->SelectedNode(), bob) << "Ctrl+Space";
    EXPECT_EQ(View().SelectedImage(), AccountTreeModel::ImageDisallowedAccount);
    // A click on another node still moves the selection there.
    QStandardItem* carol = AccountNode(QStringLiteral("carol"));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(carol));
    EXPECT_EQ(tree->SelectedNode(), carol);
}

TEST_F(TreeViewTest, DoubleClickSelectsTheNodeUnderThePointer) {
    SetUpComputer();
    StartEditor();
    CUserTreeCtrl* tree = View().Tree();
    tree->expand(View().Model()->indexFromItem(RootNode()));
    QApplication::processEvents();
    QStandardItem* carol = AccountNode(QStringLiteral("carol"));
    // Starting from another node makes sure that the double click itself moves the selection.
    Select(RootNode());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(carol));
    EXPECT_EQ(tree->SelectedNode(), carol);

    // The tree's own handling expands an account with entries; a real
    // double click starts with a press and a release.
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    QPoint aliceAt = CentreOf(alice);
    // QTreeView expands on a double click only when the same row was pressed before, hence the
    // click first.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, aliceAt);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, aliceAt);
    EXPECT_EQ(tree->SelectedNode(), alice);
    EXPECT_TRUE(tree->isExpanded(View().Model()->indexFromItem(alice)));

    // On empty space nothing stays selected.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {},
                       QPoint(5, tree->viewport()->height() - 3));
    // Unlike a single click there, which keeps the selection.
    EXPECT_EQ(tree->SelectedNode(), nullptr);
    EXPECT_EQ(View().SelectedImage(), -1);
}

} // namespace

namespace {

// A line wider than the view is reached by scrolling, and its tooltip
// starts with the whole line.
TEST_F(TreeViewTest, ALongLineGetsAScrollBarAndItsWholeTextAsTooltip) {
    SetAccounts({u"alice"});
    // 21 characters and 200 more make a line of 221, before the label in front of it.
    const std::u16string longCommand = u"/usr/bin/report --to=" + std::u16string(200, u'x');
    WriteTestEntry(u"alice", 1, longCommand);
    StartEditor();
    // The scroll bar counts as visible only when the window around it is shown.
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    QStandardItem* entry = EntryNode(QStringLiteral("alice"), 0);
    ASSERT_NE(entry, nullptr);
    // The root goes first, then the account: the long row adds to the width only once it is laid
    // out under expanded parents.
    View().Tree()->ExpandNode(RootNode());
    View().Tree()->ExpandNode(AccountNode(QStringLiteral("alice")));
    QScrollBar* bar = View().Tree()->horizontalScrollBar();
    // The bar's range and visibility follow the layout through the event loop, so they are waited
    // for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->isVisible(); }))
        << "no way to see the end of the line";
    const QModelIndex index = View().Model()->indexFromItem(entry);
    // Only the first line of the tooltip is compared; what may follow it is left open.
    EXPECT_EQ(index.data(Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Command:  ") + QString::fromStdU16String(longCommand));
}

} // namespace
