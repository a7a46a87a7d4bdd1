// Undo and redo of the entry and account commands: each undo writes the
// account's part of the registry back exactly as it was, random marker and
// Allow contents and sealed passwords included.

#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>

#include <functional>
#include <sstream>

namespace {

// Every key and value below the service's key, in the registry's orders,
// with the exact bytes.
std::string Dump(const platform::RegistryKey& key, const std::string& path) {
    std::ostringstream out;
    // There is no count to ask for: indexes are tried from 0 until the enumeration fails, which
    // ends the loop.
    for (uint32_t index = 0;; ++index) {
        std::u16string name;
        if (!platform::Succeeded(key.EnumValue(index, name, 16383))) {
            break;
        }
        platform::ValueType type;
        std::vector<uint8_t> data;
        key.QueryValue(name, type, data);
        // The type is written next to the bytes, so a value restored with the same bytes but
        // another type still differs.
        out << path << " : " << Utf8(name) << " " << static_cast<int>(type) << " ";
        for (uint8_t byte : data) {
            // The cast makes the byte print as a number, not as a character: 10 comes out as "a".
            out << std::hex << static_cast<int>(byte) << ' ';
        }
        // std::hex stays in force on the stream, so it is reset before the next value's type is
        // printed.
        out << std::dec << '\n';
    }
    for (uint32_t index = 0;; ++index) {
        std::u16string name;
        if (!platform::Succeeded(key.EnumKey(index, name, 16383))) {
            break;
        }
        platform::RegistryKey subkey;
        key.Open(name, subkey);
        // The recursion passes the longer path down, so each value's line names its full place,
        // such as "kelvand2\Allow".
        out << Dump(subkey, path + "\\" + Utf8(name));
    }
    return out.str();
}

// The tree as text: each node's text, image and key, indented by level.
std::string DescribeTree(const QStandardItem* node, int depth = 0) {
    // Two spaces per level: an entry, two levels below the root, is indented by four. The key is
    // included so that an entry brought back under another number does not pass as the same.
    std::string text = std::string(depth * 2, ' ') + node->text().toStdString() + " [" +
                       std::to_string(AccountTreeModel::NodeImage(node)) + "," +
                       std::to_string(AccountTreeModel::NodeKeyOf(node)) + "]\n";
    for (int row = 0; row < node->rowCount(); ++row) {
        text += DescribeTree(node->child(row), depth + 1);
    }
    return text;
}

// Each test starts with three entries for alice, the sealed one last at index 2, and none for bob.
// Results are compared as whole texts of the registry and the tree, so a side effect elsewhere in
// either shows up too.
class UndoTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        WriteAliceAndBob();
        // An entry that runs as alice: its password is stored sealed.
        const uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        // The masks hold one bit per choice: 8 + 8 + 8 + 7 = 31 days of the month, 7 weekdays, 24
        // hours, 8 + 4 = 12 months, but a single minute.
        const uint8_t dow[1] = {0x7F};
        const uint8_t hour[3] = {0xFF, 0xFF, 0xFF};
        const uint8_t minute[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
        const uint8_t month[2] = {0xFF, 0x0F};
        // A fatal failure in SetUp keeps the test body from running on a half-filled registry.
        ASSERT_EQ(WriteEntry(u"alice", 3, u"/bin/as-alice", dom, dow, hour, minute, month, 1,
                             Computer, 1, u"alice", u"EDITORTEST", u"secret", 0, 2, 0),
                  0);
        // Comes last, so that the editor loads the entries written above.
        StartEditor();
    }

    // Opens the key anew and reads the stored values, not the editor's memory. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    std::string Registry() const {
        platform::RegistryKey service;
        EXPECT_TRUE(platform::Succeeded(Hive().Open(ServiceKey, service)));
        return Dump(service, "kelvand2");
    }
    std::string Tree() const { return DescribeTree(RootNode()); }

    // Called while the dialog is open, from the handler given to OnNextModal. It is static so that
    // lambdas without a captured fixture can use it.
    static void Accept(QWidget* modal, const QString& command) {
        auto* dialog = qobject_cast<CEntryDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // An empty command leaves the loaded text alone, which is how the "edit sealed" row
        // presses OK without typing.
        if (!command.isEmpty()) {
            qobject_cast<QLineEdit*>(dialog->Control(1000))->setText(command);
        }
        for (int all : {1006, 1007, 1008, 1009, 1010}) {
            QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(all)), Qt::LeftButton);
        }
        // Pressed last, since it accepts the dialog and so ends it.
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(1)), Qt::LeftButton);
    }

    bool Enabled(int command) { return Frame().QueryCommand(command).enabled; }
};

TEST_F(UndoTest, EachCommandIsUndoneAndRedoneByteForByte) {
    struct Row {
        const char* name;
        // A function, not a pointer: the node is looked up when its row runs, because undo and
        // redo in earlier rows may have replaced the nodes.
        std::function<QStandardItem*()> node;
        int command;
        QString dialogCommand; // for Add and Edit: the command line typed
    };
    // entry is captured by value, as the inner lambda outlives this call.
    auto alice = [this](int entry) {
        return [this, entry] { return EntryNode(QStringLiteral("alice"), entry); };
    };
    auto account = [this](const char* name) {
        return [this, name] { return AccountNode(QString::fromUtf8(name)); };
    };
    // Each node is picked so that its command really changes something: bob starts off the Allow
    // list and alice on it, for instance.
    const Row rows[] = {
        {"add", account("bob"), CmdAddEntry, QStringLiteral("/bin/new")},
        {"edit", alice(0), CmdEditEntry, QStringLiteral("/bin/changed")},
        // OK without a change writes the entry again: a new marker, a
        // password sealed afresh.
        {"edit sealed", alice(2), CmdEditEntry, QString()},
        {"delete", alice(0), CmdDeleteEntry, {}},
        {"delete sealed", alice(2), CmdDeleteEntry, {}},
        {"paste", account("bob"), CmdEditPaste, {}},
        {"enable", alice(1), CmdEnableEntry, {}},
        {"disable", alice(0), CmdDisableEntry, {}},
        {"allow", account("bob"), CmdAllowAccount, {}},
        {"disallow", account("alice"), CmdDisallowAccount, {}},
    };
    for (const Row& row : rows) {
        // Copied anew for each row: the paste needs a filled slot, and deleting the copied entry
        // empties it for good, even after an undo.
        Select(EntryNode(QStringLiteral("alice"), 2));
        ASSERT_TRUE(Run(CmdEditCopy));
        const std::string registryBefore = Registry();
        const std::string treeBefore = Tree();
        // Cleared here and again before the undo, so that the flag found set afterwards is the
        // undo's own doing.
        Doc().SetModifiedFlag(false);
        Select(row.node());
        if (row.command == CmdAddEntry || row.command == CmdEditEntry) {
            const QString typed = row.dialogCommand;
            // Registered before the command runs, because Run does not return until the dialog is
            // closed.
            OnNextModal([typed](QWidget* modal) { Accept(modal, typed); });
        }
        ASSERT_TRUE(Run(row.command)) << row.name;
        const std::string registryAfter = Registry();
        const std::string treeAfter = Tree();
        // Without a change the comparisons after undo and redo would pass without proving
        // anything.
        ASSERT_NE(registryAfter, registryBefore) << row.name;
        ASSERT_TRUE(Frame().Action(CmdEditUndo)->isEnabled()) << row.name;

        Doc().SetModifiedFlag(false);
        ASSERT_TRUE(Run(CmdEditUndo)) << row.name;
        // Writing the entry again would not pass, as that makes a new marker; the old bytes
        // themselves have to come back.
        EXPECT_EQ(Registry(), registryBefore) << row.name;
        EXPECT_EQ(Tree(), treeBefore) << row.name;
        EXPECT_TRUE(Doc().IsModified()) << row.name;
        EXPECT_TRUE(Enabled(CmdEditRedo)) << row.name;

        ASSERT_TRUE(Run(CmdEditRedo)) << row.name;
        // For the same reason redo must restore the recorded result and not carry out the command
        // a second time.
        EXPECT_EQ(Registry(), registryAfter) << row.name;
        EXPECT_EQ(Tree(), treeAfter) << row.name;
        EXPECT_FALSE(Enabled(CmdEditRedo)) << row.name;

        // Back to the start for the next row.
        ASSERT_TRUE(Run(CmdEditUndo)) << row.name;
        // Fatal, because the next row relies on this starting state.
        ASSERT_EQ(Registry(), registryBefore) << row.name;
        EXPECT_TRUE(TakeMessages().empty()) << row.name;
    }
}

TEST_F(UndoTest, SeveralLevelsGoBackAndForthInOrder) {
    // The writes in SetUp went past the editor's commands, so they leave no step.
    EXPECT_FALSE(Enabled(CmdEditUndo));
    EXPECT_FALSE(Enabled(CmdEditRedo));
    // states[n] is the registry after n commands: 0 the start, 1 entry disabled, 2 bob allowed, 3
    // entry deleted.
    std::vector<std::string> states = {Registry()};
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdDisableEntry));
    states.push_back(Registry());
    Select(AccountNode(QStringLiteral("bob")));
    ASSERT_TRUE(Run(CmdAllowAccount));
    states.push_back(Registry());
    Select(EntryNode(QStringLiteral("alice"), 1));
    ASSERT_TRUE(Run(CmdDeleteEntry));
    states.push_back(Registry());

    // Runs from level 3 down to 1, each undo landing on the state below; stopping above 0 keeps
    // the unsigned index from wrapping.
    for (size_t level = states.size() - 1; level > 0; --level) {
        ASSERT_TRUE(Run(CmdEditUndo));
        EXPECT_EQ(Registry(), states[level - 1]) << level;
    }
    EXPECT_FALSE(Enabled(CmdEditUndo));
    for (size_t level = 1; level < states.size(); ++level) {
        ASSERT_TRUE(Run(CmdEditRedo));
        EXPECT_EQ(Registry(), states[level]) << level;
    }
    // A new command after two undos drops what could have been redone.
    ASSERT_TRUE(Run(CmdEditUndo));
    // The second undo goes from states[2] to states[1], and the new command branches off there.
    ASSERT_TRUE(Run(CmdEditUndo));
    Select(AccountNode(QStringLiteral("alice")));
    ASSERT_TRUE(Run(CmdDisallowAccount));
    EXPECT_FALSE(Enabled(CmdEditRedo));
    ASSERT_TRUE(Run(CmdEditUndo));
    // Back at the branching point: the undo took the new command's step, not one of the dropped
    // ones.
    EXPECT_EQ(Registry(), states[1]);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(UndoTest, ACancelledDialogAndCopyLeaveNothingToUndo) {
    Select(AccountNode(QStringLiteral("bob")));
    OnNextModal([](QWidget* modal) {
        // Control 2 cancels the dialog.
        QTest::mouseClick(qobject_cast<CEntryDialog*>(modal)->Control(2), Qt::LeftButton);
    });
    // Run gives true even though the dialog is cancelled, so its result does not tell whether
    // anything changed.
    ASSERT_TRUE(Run(CmdAddEntry));
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    EXPECT_FALSE(Enabled(CmdEditUndo));
}

TEST_F(UndoTest, TheCopySlotFollowsItsEntryThroughAnUndo) {
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    Select(AccountNode(QStringLiteral("alice")));
    ASSERT_TRUE(Run(CmdDisallowAccount));
    // The undo writes alice's part of the registry back, yet the slot must still lead to the
    // copied entry.
    ASSERT_TRUE(Run(CmdEditUndo));
    ASSERT_NE(View().CopySlot(), nullptr);
    EXPECT_EQ(View().CopySlot()->CmdString, u"/bin/first");
    // Deleting the entry empties the slot...
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdDeleteEntry));
    EXPECT_EQ(View().CopySlot(), nullptr);
    // ...and the undo brings the entry back, not the slot.
    ASSERT_TRUE(Run(CmdEditUndo));
    EXPECT_EQ(EntryNode(QStringLiteral("alice"), 0)->text(),
              QStringLiteral("Command:  /bin/first"));
    EXPECT_EQ(View().CopySlot(), nullptr);
}

TEST_F(UndoTest, KeysOfTheTreeAndASelectedScheduleLineActOnTheEntry) {
    // The whole list is compared, so a second key sequence for the same action would fail as well.
    EXPECT_EQ(Frame().Action(CmdEditUndo)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Z)});
    EXPECT_EQ(Frame().Action(CmdEditRedo)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Y)});
    // A widget can hold the keyboard focus only while it is visible.
    Frame().show();
    const std::string before = Registry();
    QStandardItem* entry = EntryNode(QStringLiteral("alice"), 0);
    // The hour line of the first entry.
    Select(entry->child(3));
    EXPECT_TRUE(Enabled(CmdDisableEntry));
    EXPECT_TRUE(Enabled(CmdEditEntry));
    View().Tree()->setFocus();
    // The hour line is still selected, but the key removes its whole entry: alice goes from three
    // entries to two.
    QTest::keyClick(View().Tree(), Qt::Key_Delete);
    EXPECT_EQ(AccountNode(QStringLiteral("alice"))->rowCount(), 2);
    EXPECT_FALSE(ValueExists(std::u16string(EntriesKey) + u"\\alice\\1", u"CmdString"));
    ASSERT_TRUE(Run(CmdEditUndo));
    EXPECT_EQ(Registry(), before);

    // Enter edits the selected entry, Insert adds one to the account.
    Select(EntryNode(QStringLiteral("alice"), 0));
    // The entry is selected again above because the undo brought it back, and the earlier pointer
    // may no longer be valid.
    OnNextModal([](QWidget* modal) { Accept(modal, QStringLiteral("/bin/entered")); });
    QTest::keyClick(View().Tree(), Qt::Key_Return);
    EXPECT_EQ(EntryNode(QStringLiteral("alice"), 0)->text(),
              QStringLiteral("Command:  /bin/entered"));
    Select(AccountNode(QStringLiteral("bob")));
    OnNextModal([](QWidget* modal) { Accept(modal, QStringLiteral("/bin/inserted")); });
    QTest::keyClick(View().Tree(), Qt::Key_Insert);
    ASSERT_EQ(AccountNode(QStringLiteral("bob"))->rowCount(), 1);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(UndoTest, AnUndoThatCannotWriteSaysSoAndCanBeTriedAgain) {
    Select(AccountNode(QStringLiteral("bob")));
    ASSERT_TRUE(Run(CmdAllowAccount));
    // Kept for the last check: the contents are partly random, so they cannot be written down as a
    // constant.
    const std::vector<uint8_t> allowed = ValueBytes(AllowKey, u"bob");
    // Someone removes the Allow list meanwhile: the undo cannot write it.
    {
        platform::RegistryKey service;
        ASSERT_TRUE(platform::Succeeded(Hive().Open(ServiceKey, service)));
        ASSERT_TRUE(platform::Succeeded(service.DeleteTree(u"Allow")));
    }
    Doc().SetModifiedFlag(false);
    // Run gives true here as well; the failure is reported by the message alone.
    ASSERT_TRUE(Run(CmdEditUndo));
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    // Emptied so that the later TakeMessages sees only what the second attempt shows.
    m_messages->Clear();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text,
              u"Unable to undo the last change: the registry of EDITORTEST could not be written.");
    EXPECT_FALSE(shown.back().details.empty());
    // The flag is set even though the undo failed.
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(Enabled(CmdEditUndo)) << "the step stays";

    // The key comes back empty, without bob's value, and that is enough for the same step to
    // succeed.
    CreateKey(AllowKey);
    ASSERT_TRUE(Run(CmdEditUndo));
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_FALSE(ValueExists(AllowKey, u"bob"));
    ASSERT_TRUE(Run(CmdEditRedo));
    // Redo brings back the very bytes of the first run, not newly made contents.
    EXPECT_EQ(ValueBytes(AllowKey, u"bob"), allowed);
}

TEST_F(UndoTest, SelectingAnotherComputerForgetsTheSteps) {
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdDisableEntry));
    ASSERT_TRUE(Enabled(CmdEditUndo));
    // SetUp wrote its entry with this same constant, so the steps are dropped without a different
    // name being needed.
    ASSERT_EQ(Doc().Connect(Computer), 1);
    View().RebuildForNewComputer();
    EXPECT_FALSE(Enabled(CmdEditUndo));
}

} // namespace
