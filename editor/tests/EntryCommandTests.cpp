/*
 * Runs the editor's entry and account commands as a menu would and checks that the tree, the
 * records in memory, the registry and the modified flag agree afterwards. Each test selects a
 * node, arms OnNextModal if the command opens a dialog, runs the command and then compares these
 * places. The copy slot links tests of copy, edit, paste and delete, because it refers to the
 * record itself and not to a snapshot. Two derived fixtures start from other data: accounts that
 * differ only in case, and a damaged registry file.
 */
#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "platform/common/Text.h"
#include "store/AccountNames.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>
#include <algorithm>

namespace {

class EntryCommandTest : public EditorFixture {
protected:
    // The registry and the account list are filled before the editor starts, so that it loads
    // alice and bob from them.
    void SetUp() override {
        EditorFixture::SetUp();
        WriteAliceAndBob();
        StartEditor();
    }

    // Compares names exactly, so "Ann" and "ann" are two accounts here. A reference has to be
    // returned even on failure: the test is marked as failed and gets the first account, which
    // requires a document with at least one.
    CTabEntry& Account(const char16_t* name) {
        for (const auto& account : Doc().Accounts()) {
            if (account->AccountName == name) {
                return *account;
            }
        }
        ADD_FAILURE() << "no account";
        return *Doc().Accounts().front();
    }

    // Fills the open entry dialog with a valid schedule and the command.
    static void FillAndAccept(QWidget* modal, const QString& command) {
        // The cast gives null for a modal widget of another kind, so an unexpected dialog fails
        // here and is not filled in.
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        qobject_cast<QLineEdit*>(dialog->Control(1000))->setText(command);
        for (int list : {1001, 1002, 1003, 1004, 1005}) {
            auto* box = qobject_cast<QListWidget*>(dialog->Control(list));
            // Fills only lists with nothing selected, so an edited entry keeps its schedule. In a
            // new entry item 1 is chosen, which is day 2 in the list that starts at 1 and minute 1
            // in the one that starts at 0.
            if (box->selectedItems().isEmpty()) {
                box->item(1)->setSelected(true);
            }
        }
        // A click on the dialog's own button takes the same path as a user and ends the modal loop
        // that the command is waiting in.
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(1)), Qt::LeftButton);
    }
    static void Cancel(QWidget* modal) {
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Changes the command before cancelling, so a dialog that wrote its fields back anyway
        // would show up as "/bin/never".
        qobject_cast<QLineEdit*>(dialog->Control(1000))->setText(QStringLiteral("/bin/never"));
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(2)), Qt::LeftButton);
    }

    bool IsExpanded(QStandardItem* node) {
        return View().Tree()->isExpanded(View().Model()->indexFromItem(node));
    }
};

TEST_F(EntryCommandTest, AddEntryWithOkAppendsTheNodesAndWritesTheEntry) {
    QStandardItem* bob = AccountNode(QStringLiteral("bob"));
    Select(bob);
    // Armed before Run, which returns only when the dialog has closed.
    OnNextModal([](QWidget* modal) { FillAndAccept(modal, QStringLiteral("/usr/bin/report")); });
    ASSERT_TRUE(Run(CmdAddEntry));

    CTabEntry& account = Account(u"bob");
    ASSERT_EQ(account.EntryList.size(), 1u);
    const CCronEntry& entry = *account.EntryList.back();
    ASSERT_EQ(bob->rowCount(), 1);
    QStandardItem* node = bob->child(0);
    EXPECT_EQ(node->text(), QStringLiteral("Command:  /usr/bin/report"));
    EXPECT_EQ(AccountTreeModel::NodeImage(node), AccountTreeModel::ImageEnabledEntry);
    // The node key packs two numbers: the entry number in the upper 16 bits, the account number in
    // the lower. Entry 1 of account 2 would give 65536 + 2 = 65538.
    EXPECT_EQ(AccountTreeModel::NodeKeyOf(node), (entry.EntryNumber << 16) | account.AccountNumber);
    ASSERT_EQ(node->rowCount(), 5);
    EXPECT_EQ(node->child(0)->text(), QStringLiteral("DOM:  2 "));
    EXPECT_EQ(node->child(4)->text(), QStringLiteral("Minute:  1 "));
    EXPECT_TRUE(IsExpanded(bob));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(Frame().Action(CmdSaveChanges)->isEnabled());

    std::u16string path = EntryPath(u"bob", entry.EntryNumber);
    EXPECT_EQ(ValueText(path, u"CmdString"), u"/usr/bin/report");
    EXPECT_EQ(ValueDword(path, u"Enabled"), 1u);
    EXPECT_EQ(ValueDword(path, u"Priority"), 2u);
    EXPECT_EQ(ValueText(path, u"UserName"), u"NONE");
    // The stored password is sealed, never the clear "NONE".
    EXPECT_TRUE(IsSealedPassword(ValueText(path, u"Password")));
    // Besides the entry's key, the store keeps a value named after the account under EntriesKey.
    // It appears with the first entry and goes with the last.
    EXPECT_TRUE(ValueExists(EntriesKey, u"bob"));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryCommandTest, AddEntryWithCancelChangesNothing) {
    QStandardItem* bob = AccountNode(QStringLiteral("bob"));
    Select(bob);
    OnNextModal(&Cancel);
    ASSERT_TRUE(Run(CmdAddEntry));
    EXPECT_EQ(bob->rowCount(), 0);
    EXPECT_TRUE(Account(u"bob").EntryList.empty());
    EXPECT_FALSE(Doc().IsModified());
    // bob had no entries, so neither his key nor his value may exist: a cancelled dialog must not
    // leave an empty account behind.
    EXPECT_FALSE(KeyExists(std::u16string(EntriesKey) + u"\\bob"));
    EXPECT_FALSE(ValueExists(EntriesKey, u"bob"));
}

TEST_F(EntryCommandTest, EditEntryRewritesTheRecordAndRefreshesItsNodes) {
    QStandardItem* node = EntryNode(QStringLiteral("alice"), 1);
    ASSERT_EQ(AccountTreeModel::NodeImage(node), AccountTreeModel::ImageDisabledEntry);
    Select(node);
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        // Selects hour 23 in addition to the stored hours 0 and 12. FillAndAccept then finds the
        // list in use and leaves it alone.
        qobject_cast<QListWidget*>(dialog->Control(1002))->item(23)->setSelected(true);
        FillAndAccept(modal, QStringLiteral("/bin/edited"));
    });
    ASSERT_TRUE(Run(CmdEditEntry));
    EXPECT_EQ(node->text(), QStringLiteral("Command:  /bin/edited"));
    EXPECT_EQ(node->child(3)->text(), QStringLiteral("Hour:  0 12 23 "));
    // Editing never touches Enabled, so the image stays.
    EXPECT_EQ(AccountTreeModel::NodeImage(node), AccountTreeModel::ImageDisabledEntry);
    EXPECT_EQ(ValueText(EntryPath(u"alice", 2), u"CmdString"), u"/bin/edited");
    // Eight hours to a byte, lowest bit first: hour 0 is 0x01 in the first byte, hour 12 is bit 4
    // of the second (0x10) and hour 23 is bit 7 of the third (0x80).
    EXPECT_EQ(ValueBytes(EntryPath(u"alice", 2), u"Hour"),
              (std::vector<uint8_t>{0x01, 0x10, 0x80}));
    EXPECT_EQ(ValueDword(EntryPath(u"alice", 2), u"Enabled"), 0u);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(EntryCommandTest, EditEntryCancelledLeavesTreeRegistryAndFlag) {
    QStandardItem* node = EntryNode(QStringLiteral("alice"), 0);
    Select(node);
    OnNextModal(&Cancel);
    ASSERT_TRUE(Run(CmdEditEntry));
    EXPECT_EQ(node->text(), QStringLiteral("Command:  /bin/first"));
    EXPECT_EQ(ValueText(EntryPath(u"alice", 1), u"CmdString"), u"/bin/first");
    EXPECT_FALSE(Doc().IsModified());
}

TEST_F(EntryCommandTest, DeleteEntryEmptiesTheCopySlotAndTheLastOneTheAccountKey) {
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    ASSERT_NE(View().CopySlot(), nullptr);
    ASSERT_TRUE(Run(CmdDeleteEntry));
    // The slot points at the record that was just deleted, so it has to be emptied along with it,
    // or a later paste would read a record that is gone.
    EXPECT_EQ(View().CopySlot(), nullptr);
    // The account is selected so that the empty slot, and not the kind of node, is what disables
    // Paste.
    Select(alice);
    EXPECT_FALSE(Frame().QueryCommand(CmdEditPaste).enabled);
    EXPECT_EQ(alice->rowCount(), 1);
    EXPECT_FALSE(KeyExists(EntryPath(u"alice", 1)));
    EXPECT_TRUE(KeyExists(EntryPath(u"alice", 2)));
    EXPECT_TRUE(Doc().IsModified());

    // Index 0 is now entry 2, since entry 1 has left the tree.
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdDeleteEntry));
    EXPECT_EQ(alice->rowCount(), 0);
    EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
    EXPECT_FALSE(KeyExists(std::u16string(EntriesKey) + u"\\alice"));
    // The account itself stays listed: only its key and value in the registry go with the last
    // entry.
    EXPECT_EQ(Account(u"alice").Listed, 1u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryCommandTest, EnableAndDisableChangeImageAndRegistry) {
    QStandardItem* off = EntryNode(QStringLiteral("alice"), 1);
    Select(off);
    ASSERT_TRUE(Run(CmdEnableEntry));
    EXPECT_EQ(AccountTreeModel::NodeImage(off), AccountTreeModel::ImageEnabledEntry);
    EXPECT_EQ(ValueDword(EntryPath(u"alice", 2), u"Enabled"), 1u);
    EXPECT_TRUE(Doc().IsModified());
    // Now the other rule applies.
    EXPECT_FALSE(Frame().QueryCommand(CmdEnableEntry).enabled);
    ASSERT_TRUE(Run(CmdDisableEntry));
    EXPECT_EQ(AccountTreeModel::NodeImage(off), AccountTreeModel::ImageDisabledEntry);
    EXPECT_EQ(ValueDword(EntryPath(u"alice", 2), u"Enabled"), 0u);
    // Checks the record in memory too, because later commands work from it and not from the
    // registry.
    EXPECT_EQ(Account(u"alice").FindEntry(2)->Enabled, 0u);
}

TEST_F(EntryCommandTest, CopyIsLiveAndPastingTwiceMakesTwoEnabledEntries) {
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    EXPECT_FALSE(Doc().IsModified()) << "copy writes nothing";
    // Edited after the copy: the paste carries the new settings.
    OnNextModal([](QWidget* modal) { FillAndAccept(modal, QStringLiteral("/bin/after-edit")); });
    ASSERT_TRUE(Run(CmdEditEntry));
    // The edit has set the flag. Clearing it means that the check at the end can only be met by
    // the paste.
    Doc().SetModifiedFlag(false);

    QStandardItem* bob = AccountNode(QStringLiteral("bob"));
    Select(bob);
    ASSERT_TRUE(Run(CmdEditPaste));
    ASSERT_TRUE(Run(CmdEditPaste));
    CTabEntry& account = Account(u"bob");
    ASSERT_EQ(account.EntryList.size(), 2u);
    // The numbers are taken from the records, since the test relies only on their being different,
    // not on which ones the store picks.
    uint32_t first = account.EntryList.front()->EntryNumber;
    uint32_t second = account.EntryList.back()->EntryNumber;
    EXPECT_NE(first, second);
    ASSERT_EQ(bob->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(bob->child(row)->text(), QStringLiteral("Command:  /bin/after-edit"));
        EXPECT_EQ(AccountTreeModel::NodeImage(bob->child(row)),
                  AccountTreeModel::ImageEnabledEntry);
        EXPECT_EQ(bob->child(row)->rowCount(), 5);
    }
    for (uint32_t number : {first, second}) {
        EXPECT_EQ(ValueText(EntryPath(u"bob", number), u"CmdString"), u"/bin/after-edit");
        EXPECT_EQ(ValueDword(EntryPath(u"bob", number), u"Enabled"), 1u);
        // Compared with alice's stored bytes, so the test shows that the schedule came along with
        // the command.
        EXPECT_EQ(ValueBytes(EntryPath(u"bob", number), u"DOW"),
                  ValueBytes(EntryPath(u"alice", 1), u"DOW"));
    }
    EXPECT_TRUE(IsExpanded(bob));
    EXPECT_TRUE(Doc().IsModified());
    // A paste leaves the slot filled, which is what makes the second one possible.
    EXPECT_NE(View().CopySlot(), nullptr);
}

TEST_F(EntryCommandTest, CopyAndPasteKeysWorkInTheTreeWithoutTheClipboard) {
    Frame().activateWindow();
    // Key events go by focus and active window, so the frame has to be active before keys are sent
    // to the tree.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("left alone"));
    Select(EntryNode(QStringLiteral("alice"), 0));
    View().Tree()->setFocus();
    QTest::keyClick(View().Tree(), Qt::Key_C, Qt::ControlModifier);
    // Pointer equality: the slot holds alice's own record, not a copy, which is why later edits
    // show in a paste.
    EXPECT_EQ(View().CopySlot(), Account(u"alice").FindEntry(1));
    // The marker text set above is still there, so the editor's copy did not go through the system
    // clipboard.
    EXPECT_EQ(clipboard->text(), QStringLiteral("left alone"));
    Select(AccountNode(QStringLiteral("bob")));
    QTest::keyClick(View().Tree(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Account(u"bob").EntryList.size(), 1u);
    // Cut has no handler: its keys do nothing.
    QTest::keyClick(View().Tree(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Account(u"bob").EntryList.size(), 1u);
}

TEST_F(EntryCommandTest, PastingADisabledSourceStillGivesAnEnabledEntry) {
    // Copy refuses a disabled entry, so the source is disabled after the copy.
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    ASSERT_TRUE(Run(CmdDisableEntry));
    Select(AccountNode(QStringLiteral("alice")));
    ASSERT_TRUE(Run(CmdEditPaste));
    // A pasted entry is appended, so the last one in the list is the new one, even in the account
    // that also holds the source.
    const CCronEntry& pasted = *Account(u"alice").EntryList.back();
    EXPECT_EQ(pasted.Enabled, 1u);
    EXPECT_EQ(pasted.CmdString, u"/bin/first");
}

TEST_F(EntryCommandTest, AllowAndDisallowFlipImageAndAllowValue) {
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    Select(alice);
    ASSERT_TRUE(Run(CmdDisallowAccount));
    EXPECT_EQ(AccountTreeModel::NodeImage(alice), AccountTreeModel::ImageDisallowedAccount);
    EXPECT_FALSE(ValueExists(AllowKey, u"alice"));
    EXPECT_EQ(Account(u"alice").Allowed, 0u);
    EXPECT_TRUE(Doc().IsModified());
    // The two commands exclude each other: once the account is disallowed only Allow is offered,
    // and the other way round after the next step.
    EXPECT_TRUE(Frame().QueryCommand(CmdAllowAccount).enabled);
    EXPECT_FALSE(Frame().QueryCommand(CmdDisallowAccount).enabled);

    ASSERT_TRUE(Run(CmdAllowAccount));
    EXPECT_EQ(AccountTreeModel::NodeImage(alice), AccountTreeModel::ImageAllowedAccount);
    EXPECT_TRUE(ValueExists(AllowKey, u"alice"));
    EXPECT_EQ(Account(u"alice").Allowed, 1u);
}

TEST_F(EntryCommandTest, AllowImageChangesEvenWhenTheStoreFails) {
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    // Removes the account behind the editor's back. The tree still shows alice as allowed, so the
    // command can run, but the store finds nothing to remove and returns an error.
    ASSERT_EQ(RemoveAllowedAccount(u"alice", Computer), 0);
    Select(alice);
    ASSERT_TRUE(Run(CmdDisallowAccount));
    // Read before TakeMessages, which clears the recorder and returns texts only, without the
    // icon.
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error) << "every error box has its icon";
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{ErrorText(u"RS0039")});
    EXPECT_EQ(AccountTreeModel::NodeImage(alice), AccountTreeModel::ImageDisallowedAccount);
    EXPECT_EQ(Account(u"alice").Allowed, 1u) << "the record follows the store";
}

TEST_F(EntryCommandTest, CommandsReportMissingAccountsWithTheirCodes) {
    // As after a failed connection: the old tree, a document without accounts.
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    QStandardItem* entry = EntryNode(QStringLiteral("alice"), 0);
    Select(entry);
    // Copied while alice's record still exists, so that the Paste case below is offered and gets
    // as far as its own error.
    ASSERT_TRUE(Run(CmdEditCopy));
    // Empties the document without touching the tree, so the nodes selected below stay valid but
    // no longer have records behind them.
    Doc().ClearAccounts(u"DC0002");
    ASSERT_TRUE(TakeMessages().empty());

    struct Case {
        QStandardItem* node;
        int command;
        const char16_t* code;
    };
    const Case cases[] = {{alice, CmdAddEntry, u"UV0004"},
                          {entry, CmdDeleteEntry, u"UV0001"},
                          {alice, CmdDisallowAccount, u"UV0003"},
                          {alice, CmdEditPaste, u"UV0005"}};
    for (const Case& c : cases) {
        Select(c.node);
        ASSERT_TRUE(Run(c.command)) << Utf8(c.code);
        std::vector<platform::MessageRequest> shown = m_messages->Messages();
        // Cleared in each round, so the count of one below belongs to this command alone.
        m_messages->Clear();
        ASSERT_EQ(shown.size(), 1u) << Utf8(c.code);
        EXPECT_EQ(shown[0].text, ErrorText(c.code));
        EXPECT_EQ(shown[0].caption, u"kelvedit");
        EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
        EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
        EXPECT_EQ(shown[0].owner, static_cast<void*>(&View()));
    }
    EXPECT_FALSE(Doc().IsModified());
    // Bob was never allowed: the Add To Allow List command reports UV0002.
    Select(AccountNode(QStringLiteral("bob")));
    ASSERT_TRUE(Run(CmdAllowAccount));
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{ErrorText(u"UV0002")});
    // Edit, Enable and Disable find no entry and say nothing.
    Select(entry);
    EXPECT_TRUE(Run(CmdDisableEntry));
    EXPECT_TRUE(TakeMessages().empty());
}

} // namespace

namespace {

// Two accounts whose names differ only in letter case share every registry
// name: the editor shows each with the warning and adds nothing to either.
class CaseTwinTest : public EntryCommandTest {
protected:
    // Calls the base fixture directly and passes over EntryCommandTest::SetUp, which would store
    // alice and bob and start the editor before the twins are in the list.
    void SetUp() override {
        EditorFixture::SetUp();
        SetAccounts({u"Ann", u"ann", u"bob"});
        WriteTestEntry(u"bob", 1, u"/bin/first", 1);
        StartEditor();
    }
};

TEST_F(CaseTwinTest, EachTwinShowsTheWarningAndGetsNoEntryNorPermission) {
    // The first argument is the account the warning is shown on and the second its twin, so the
    // two nodes carry different texts.
    const std::u16string warning = CaseTwinWarning(u"Ann", u"ann");
    QStandardItem* upper =
        AccountNode(QStringLiteral("Ann - ") + QString::fromStdU16String(warning));
    QStandardItem* lower = AccountNode(QStringLiteral("ann - ") +
                                       QString::fromStdU16String(CaseTwinWarning(u"ann", u"Ann")));
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(AccountNode(QStringLiteral("bob")), nullptr);

    // Something to paste, from the account that has no twin.
    Select(AccountNode(QStringLiteral("bob"))->child(0));
    // The slot is filled so that Paste is refused because of the twin and not because there is
    // nothing to paste.
    ASSERT_TRUE(Run(CmdEditCopy));
    for (int command : {CmdAddEntry, CmdEditPaste, CmdAllowAccount}) {
        Select(upper);
        ASSERT_TRUE(Run(command)) << command;
        const std::vector<std::u16string> shown = TakeMessages();
        ASSERT_EQ(shown.size(), 1u) << command;
        // A prefix test: the message must begin with the warning, and whatever follows it is left
        // open.
        EXPECT_EQ(shown[0].rfind(warning, 0), 0u) << command;
    }
    EXPECT_TRUE(Account(u"Ann").EntryList.empty());
    EXPECT_EQ(upper->rowCount(), 0);
    // Looking up "Ann" covers both twins, as they share one registry name.
    EXPECT_FALSE(KeyExists(AccountPath(u"Ann")));
    EXPECT_FALSE(ValueExists(AllowKey, u"Ann"));
    EXPECT_FALSE(Doc().IsModified());
}

} // namespace

namespace {

// An account whose schedule cannot be read (a damaged page under its newest
// entries) shows why, and gets nothing added: a new entry would take the
// number of one still stored.
class UnreadableScheduleTest : public EntryCommandTest {
protected:
    // Passes over EntryCommandTest::SetUp, because the file has to be damaged after the entries
    // are written and before the editor loads them.
    void SetUp() override {
        EditorFixture::SetUp();
        SetAccounts({u"amy", u"bob"});
        // Written before bob's entries, so amy's lies away from the newest page and stays
        // readable. The test needs it as the source of a paste.
        WriteTestEntry(u"amy", 1, u"/bin/amy", 1);
        // 300 entries with 200 characters of padding each spread bob's schedule over many pages,
        // so losing the newest one leaves his older entries stored.
        for (uint32_t number = 1; number <= 300; ++number) {
            WriteTestEntry(u"bob", number,
                           u"/bin/bob" + platform::FromUtf8(std::to_string(number)) +
                               std::u16string(200, u'x'),
                           1);
        }
        // Taken before the damage, to show afterwards that entry 1 was not overwritten.
        m_stored = ValueBytes(EntryPath(u"bob", 1), u"CmdString");
        std::string why;
        m_damaged = ZeroNewestValuePage(why);
        // If the file could not be damaged the editor is not started, and the test must skip
        // before it uses the view or the document.
        if (m_damaged) {
            StartEditor();
        }
    }
    bool m_damaged = false;
    std::vector<uint8_t> m_stored;
};

TEST_F(UnreadableScheduleTest, ItIsReportedAndNothingIsAddedToIt) {
    if (!m_damaged) {
        GTEST_SKIP() << "the registry file could not be damaged";
    }
    // Takes the messages of the start away, so the later call returns only what the paste reports.
    const std::vector<std::u16string> loaded = TakeMessages();
    ASSERT_FALSE(loaded.empty());
    // Searched for, not compared as a whole, since the start may report other things as well.
    EXPECT_NE(std::find(loaded.begin(), loaded.end(),
                        u"The schedule of bob cannot be read: The configuration registry database "
                        u"is corrupt. (error 1015)"),
              loaded.end());
    QStandardItem* amy = AccountNode(QStringLiteral("amy"));
    ASSERT_NE(amy, nullptr);
    ASSERT_EQ(amy->rowCount(), 1);
    Select(amy->child(0));
    ASSERT_TRUE(Run(CmdEditCopy));
    Select(AccountNode(QStringLiteral("bob")));
    ASSERT_TRUE(Run(CmdEditPaste));
    const std::vector<std::u16string> shown = TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind(u"The schedule of bob could not be read", 0), 0u);
    EXPECT_EQ(ValueBytes(EntryPath(u"bob", 1), u"CmdString"), m_stored);
    EXPECT_FALSE(Doc().IsModified());
}

// The values of the "More" page reach the registry with the entry.
TEST_F(EntryCommandTest, AddEntryWritesTheMoreValues) {
    Select(AccountNode(QStringLiteral("alice")));
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(dialog->Control(1031))->isChecked())
            << "alice's entries run as alice";
        qobject_cast<QPlainTextEdit*>(dialog->Control(1032))
            ->setPlainText(QStringLiteral("TZ=UTC"));
        qobject_cast<QPlainTextEdit*>(dialog->Control(1033))->setPlainText(QStringLiteral("why"));
        auto* mail = qobject_cast<QComboBox*>(dialog->Control(1034));
        ASSERT_NE(mail, nullptr);
        EXPECT_EQ(mail->currentIndex(), 4) << "a new entry follows the computer's mail.on";
        // The rule constant is used as the index, so the first items of the box must stay in the
        // order of the rule values. Index 4 is the extra choice that stores no rule.
        mail->setCurrentIndex(MailOnFailure);
        FillAndAccept(modal, QStringLiteral("/bin/more"));
    });
    ASSERT_TRUE(Run(CmdAddEntry));
    CTabEntry stored;
    // A new object loads the account from the registry, so the checks below see what was stored
    // and not what the document holds in memory.
    stored.InitAccount(u"alice", u"", 1, Computer);
    // alice already has entries 1 and 2, so the added one is number 3.
    const CCronEntry* entry = stored.FindEntry(3);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->CmdString, u"/bin/more");
    EXPECT_EQ(entry->RunAsOwner, 1u);
    EXPECT_EQ(entry->Environment(), std::vector<std::u16string>{u"TZ=UTC"});
    EXPECT_EQ(entry->Description(), u"why");
    EXPECT_EQ(entry->MailOn(), MailOnFailure);
}

// An entry without a mail rule keeps none through the dialog, and one with
// rule 0 (mail the output) keeps that rule: the two mean different things.
TEST_F(EntryCommandTest, TheMailRuleSurvivesTheDialogAsItWas) {
    for (const uint8_t rule : {NoMailRule, MailOnOutput}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(rule));
        CTabEntry& account = Account(u"alice");
        ASSERT_FALSE(account.EntryList.empty());
        CCronEntry& first = *account.EntryList.front();
        first.SetMailOn(rule);
        // Saved as well as set, so that memory and registry hold the same rule before the dialog
        // opens.
        ASSERT_EQ(account.SaveEntry(first, Computer), 0);
        QStandardItem* alice = AccountNode(QStringLiteral("alice"));
        ASSERT_NE(alice, nullptr);
        Select(alice->child(0));
        OnNextModal([rule](QWidget* modal) {
            auto* dialog = qobject_cast<CEntryDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // "No rule" has its own place at index 4. Showing it as index 0 would turn it into
            // rule 0 as soon as the dialog is accepted.
            EXPECT_EQ(qobject_cast<QComboBox*>(dialog->Control(1034))->currentIndex(),
                      rule == NoMailRule ? 4 : 0);
            FillAndAccept(modal, QStringLiteral("/bin/edited"));
        });
        ASSERT_TRUE(Run(CmdEditEntry));
        CTabEntry stored;
        stored.InitAccount(u"alice", u"", 1, Computer);
        ASSERT_FALSE(stored.EntryList.empty());
        // The changed command proves that the entry was really rewritten, so the rule checked next
        // has been through the dialog and the store.
        EXPECT_EQ(stored.EntryList.front()->CmdString, u"/bin/edited");
        EXPECT_EQ(stored.EntryList.front()->MailOn(), rule);
    }
}

} // namespace
