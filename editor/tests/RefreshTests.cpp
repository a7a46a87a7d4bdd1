// Refresh re-reads the schedule as kelvantab or another editor left it,
// and keeps the tree as the user left it; an entry whose dialog is open
// when it changes elsewhere is not written over.

#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "platform/common/Text.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItem>
#include <QTest>

#include <string>

namespace {

// Runs the editor window over a test registry, changes that registry behind the window's back, and
// checks what the window then shows and writes. Each test stores accounts and entries, starts the
// editor, and lets a refresh, the window's own polling or an edit meet the stored state. A command
// that opens a dialog blocks until the dialog closes, so the answer is queued with OnNextModal
// before Run. After a refresh, nodes are looked up again by account name and row instead of being
// kept as item pointers.
class RefreshTest : public EditorFixture {
protected:
    // Expansion belongs to the view and not to the item, so the node goes through its model index;
    // a null node gives an invalid index, which counts as collapsed.
    bool Expanded(QStandardItem* node) const {
        return View().Tree()->isExpanded(View().Model()->indexFromItem(node));
    }
    void Expand(QStandardItem* node) { View().Tree()->expand(View().Model()->indexFromItem(node)); }

    // Waits through the event loop, so the window's timers and repaints go on between tries. The
    // condition is tried before the clock, so one that already holds succeeds at once; a failing
    // one ends up to about one 20 ms step after timeoutMs.
    template <typename Condition>
    static bool Eventually(Condition condition, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QTest::qWait(20);
        }
        return true;
    }

    // Goes through the dialog's own OK button, so its checks and its write run as for a user. A
    // failed ASSERT leaves only this helper, not the test that called it.
    static void Accept(QWidget* modal, const QString& command) {
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        qobject_cast<QLineEdit*>(dialog->Control(1000))->setText(command);
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(1)), Qt::LeftButton);
    }
};

TEST_F(RefreshTest, F5ShowsAnEntryAddedElsewhereAndKeepsTheTreeAsItWas) {
    WriteAliceAndBob();
    StartEditor();
    Expand(RootNode());
    Expand(AccountNode(QStringLiteral("alice")));
    Expand(EntryNode(QStringLiteral("alice"), 0));
    // Selects a line below the second entry, two levels under the account, so restoring only the
    // selected account or entry would not be enough.
    Select(EntryNode(QStringLiteral("alice"), 1)->child(3));

    // What kelvantab does: straight into the registry.
    WriteTestEntry(u"alice", 3, u"/bin/third");
    WriteTestEntry(u"bob", 1, u"/bin/bobs");
    // Rows count from 0 while entry numbers start at 1: alice's entry 3 would be row 2. The null
    // node shows that the tree has not followed the registry yet, so what appears later is the
    // refresh's work.
    ASSERT_EQ(EntryNode(QStringLiteral("alice"), 2), nullptr) << "shown before the refresh";
    ASSERT_TRUE(Run(CmdRefresh));

    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    ASSERT_EQ(alice->rowCount(), 3);
    EXPECT_EQ(alice->child(2)->text(), QStringLiteral("Command:  /bin/third"));
    ASSERT_EQ(AccountNode(QStringLiteral("bob"))->rowCount(), 1);
    EXPECT_TRUE(Expanded(RootNode()));
    EXPECT_TRUE(Expanded(alice));
    EXPECT_TRUE(Expanded(alice->child(0)));
    // bob was collapsed and empty; gaining his first entry must not open him.
    EXPECT_FALSE(Expanded(AccountNode(QStringLiteral("bob"))));
    // The same line of the same entry, not merely the same row.
    EXPECT_EQ(View().Tree()->SelectedNode(), alice->child(1)->child(3));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(RefreshTest, F5KeepsTheScrollPositionAndTheCopySlot) {
    std::vector<std::u16string> names;
    for (int i = 0; i < 40; ++i) {
        // Gives user10 to user49: with two digits each, sorting by text and by number agree.
        names.push_back(u"user" + platform::FromUtf8(std::to_string(10 + i)));
    }
    SetAccounts(names);
    for (const std::u16string& name : names) {
        WriteTestEntry(name, 1, u"/bin/" + name);
    }
    StartEditor();
    // With every account open there are 81 rows (the root, 40 accounts, 40 entries), too many for
    // this height. The check on the bar's maximum makes sure there is something to scroll.
    Frame().resize(640, 300);
    Expand(RootNode());
    for (const std::u16string& name : names) {
        Expand(AccountNode(QString::fromStdU16String(name)));
    }
    Select(EntryNode(QStringLiteral("user30"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    QScrollBar* bar = View().Tree()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // Puts the top row away from the selected user30, so a refresh that merely scrolled to the
    // selection would be noticed.
    View().Tree()->scrollTo(View().Model()->indexFromItem(AccountNode(QStringLiteral("user20"))),
                            QAbstractItemView::PositionAtTop);
    const QModelIndex topBefore = View().Tree()->indexAt(QPoint(1, 1));
    // The text is taken now because a model index is not meant to be kept across a change of the
    // model.
    const QString topText = topBefore.data().toString();
    ASSERT_EQ(topText, QStringLiteral("user20"));

    ASSERT_TRUE(Run(CmdRefresh));
    EXPECT_EQ(View().Tree()->indexAt(QPoint(1, 1)).data().toString(), topText);
    ASSERT_NE(View().CopySlot(), nullptr) << "the copied entry is still there";
    EXPECT_EQ(View().CopySlot()->CmdString, u"/bin/user30");
    EXPECT_EQ(View().Tree()->SelectedNode(), EntryNode(QStringLiteral("user30"), 0));
}

// The window looks at the registry on its own while it is active.
TEST_F(RefreshTest, TheActiveWindowShowsChangesMadeElsewhereOnItsOwn) {
    WriteAliceAndBob();
    StartEditor();
    // A short interval lets the first look fall well within the 300 ms wait below. The write must
    // come after that look, or it would count as part of what was already stored.
    View().SetAccountPollInterval(50);
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    // The first look only learns what is stored.
    QTest::qWait(300);
    WriteTestEntry(u"bob", 4, u"/bin/from-elsewhere");
    EXPECT_TRUE(Eventually([&] { return AccountNode(QStringLiteral("bob"))->rowCount() == 1; }));
    // Entry number 4 is bob's only entry and so stands in row 0; the row does not follow the
    // number.
    EXPECT_EQ(EntryNode(QStringLiteral("bob"), 0)->text(),
              QStringLiteral("Command:  /bin/from-elsewhere"));
}

// One way for the stored entry to change under an open dialog; `says` is the beginning of the
// message expected at OK.
struct ElsewhereCase {
    const char* name;
    bool removed; // removed elsewhere, else rewritten
    const char16_t* says;
};

TEST_F(RefreshTest, AnEntryChangedOrRemovedElsewhereIsNotWrittenOverAtOk) {
    const ElsewhereCase cases[] = {
        {"rewritten", false, u"Entry 1 of alice was changed by someone else while you edited it."},
        {"removed", true, u"Entry 1 of alice was removed by someone else while you edited it."},
    };
    WriteAliceAndBob();
    StartEditor();
    for (const ElsewhereCase& c : cases) {
        // Both cases share one editor, so each first puts entry 1 back to /bin/first and
        // refreshes; the second would otherwise start from the first one's /bin/theirs.
        WriteTestEntry(u"alice", 1, u"/bin/first");
        ASSERT_TRUE(Run(CmdRefresh));
        TakeMessages();
        Select(EntryNode(QStringLiteral("alice"), 0));
        // The change is made inside the callback, when the dialog is already open and OK has not
        // been pressed. Made before Run, it would not fall within the edit.
        OnNextModal([&](QWidget* modal) {
            if (c.removed) {
                EXPECT_EQ(DeleteEntryKey(u"alice", u"1", Computer), 0);
            } else {
                WriteTestEntry(u"alice", 1, u"/bin/theirs");
            }
            Accept(modal, QStringLiteral("/bin/mine"));
        });
        ASSERT_TRUE(Run(CmdEditEntry)) << c.name;
        const std::vector<std::u16string> shown = TakeMessages();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // message may go on after it.
        EXPECT_EQ(shown[0].rfind(c.says, 0), 0u) << c.name;
        const std::u16string path = std::u16string(EntriesKey) + u"\\alice\\1";
        if (c.removed) {
            // OK must not bring the removed key back; alice is left with one of her two entries in
            // the tree as well.
            EXPECT_FALSE(KeyExists(path)) << c.name;
            EXPECT_EQ(AccountNode(QStringLiteral("alice"))->rowCount(), 1) << c.name;
        } else {
            // The other side's command stands in the registry and in the tree; the typed /bin/mine
            // reaches neither.
            EXPECT_EQ(ValueText(path, u"CmdString"), u"/bin/theirs") << c.name;
            EXPECT_EQ(EntryNode(QStringLiteral("alice"), 0)->text(),
                      QStringLiteral("Command:  /bin/theirs"))
                << c.name;
        }
        EXPECT_FALSE(Doc().IsModified()) << c.name;
    }
}

} // namespace

namespace {

// The window's own writes are no change made elsewhere: an entry added and
// then edited in one session is written, its password sealed meanwhile.
TEST_F(RefreshTest, AnEntryTheWindowWroteItselfIsEditedWithoutAWord) {
    WriteAliceAndBob();
    StartEditor();
    Select(AccountNode(QStringLiteral("bob")));
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        for (int list : {1001, 1002, 1003, 1004, 1005}) {
            qobject_cast<QListWidget*>(dialog->Control(list))->item(1)->setSelected(true);
        }
        Accept(modal, QStringLiteral("/bin/added"));
    });
    ASSERT_TRUE(Run(CmdAddEntry));
    // No refresh is run between the add and the edit. If the window did not take its own write as
    // known, this edit would end in the message about someone else's change.
    Select(EntryNode(QStringLiteral("bob"), 0));
    OnNextModal([](QWidget* modal) { Accept(modal, QStringLiteral("/bin/edited")); });
    ASSERT_TRUE(Run(CmdEditEntry));
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(ValueText(std::u16string(EntriesKey) + u"\\bob\\1", u"CmdString"), u"/bin/edited");
}

} // namespace
