// "Select Computer..." (32785) through the main window: the close prompt
// first, the copy slot, the dialog, Connect and the view rebuilt, and the
// state a failed connection leaves behind.

#include "EditorFixture.h"
#include "FakeNetworkBrowser.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CSelectComputerDialog.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "store/ServiceKeys.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>
#include <QTreeWidget>

namespace {

const char16_t UnableToConnect[] = u"Unable to connect to remote computer.";
const char16_t NotifyQuestion[] = u"Do you wish to notify kelvand of your changes?";
const char16_t NotRunningNotice[] =
    u"The kelvand service is not RUNNING.\nThe changes you have made in this session\nwill be "
    u"recognized the next time the kelvand\nservice is started.";
// Only the start of the message, compared as a prefix because more text follows the colon. The
// three texts above are compared whole.
const char16_t NotInstalledStart[] = u"The kelvand 2.0 service has not been installed on:";

// Starts a full editor on EDITORTEST with two accounts: alice is allowed and has one entry, bob
// has none and is not allowed. GHOST is on the network but cannot be reached, so a test can pick a
// name that works or one that fails.
class SelectComputerCommandTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        MapUnreachableComputer("GHOST");
        SetAccounts({u"alice", u"bob"});
        AllowInRegistry(u"alice");
        WriteTestEntry(u"alice", 1, u"/bin/first", 1);
        // The accounts and entries have to be written before this call, because the editor shows
        // what it read at the start and does not notice later changes. The fake network comes
        // after it, since it is handed to the view.
        StartEditor();
        m_network = std::make_shared<FakeNetworkBrowser>(std::vector<FakeNetworkBrowser::Provider>{
            {u"Microsoft Windows Network", {{u"OFFICE", {u"\\\\EDITORTEST", u"\\\\GHOST"}}}}});
        View().SetNetworkBrowser(m_network);
    }

    // Runs the command; `act` works on the dialog once it shows, and
    // whatever it leaves open is cancelled.
    void SelectComputer(std::function<void(CSelectComputerDialog&)> act) {
        // Cleared on each call, as a test may run the command several times and an earlier dialog
        // must not count for a later one.
        m_dialogShown = false;
        // The handler is set before the command runs, because the command does not return until
        // its modal dialog has closed.
        OnNextModal([this, act](QWidget* modal) {
            auto* dialog = qobject_cast<CSelectComputerDialog*>(modal);
            // A failed assertion leaves only this lambda. The flag then stays false, so the check
            // after the command fails as well.
            ASSERT_NE(dialog, nullptr);
            m_dialogShown = true;
            act(*dialog);
            // A dialog left open would keep the command from returning, and the test would hang.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        ASSERT_TRUE(Run(CmdSelectComputer));
        EXPECT_TRUE(m_dialogShown);
    }
    // Types key by key instead of setting the text, so that the box treats the name as it treats a
    // user's typing, capitals included. The box is cleared first, or the new name would be added
    // to a refused one.
    static void Type(CSelectComputerDialog& dialog, const QString& name) {
        auto* box = qobject_cast<QLineEdit*>(dialog.Control(1015));
        box->setFocus();
        box->clear();
        QTest::keyClicks(box, name);
    }
    static void ClickOk(CSelectComputerDialog& dialog) {
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(1)), Qt::LeftButton);
    }
    static void Choose(CSelectComputerDialog& dialog, const QString& name) {
        Type(dialog, name);
        ClickOk(dialog);
    }

    bool Enabled(int command) { return Frame().QueryCommand(command).enabled; }
    QString StatusText() const { return View().StatusLine()->text(); }

    std::shared_ptr<FakeNetworkBrowser> m_network;
    bool m_dialogShown = false;
};

// The command does not depend on the selection: it is asked once as the editor starts and once
// with nothing selected.
TEST_F(SelectComputerCommandTest, IsAlwaysEnabled) {
    EXPECT_TRUE(Enabled(CmdSelectComputer));
    Select(nullptr);
    EXPECT_TRUE(Enabled(CmdSelectComputer));
    EXPECT_EQ(StatusPrompt(CmdSelectComputer), QStringLiteral("Connect to remote kelvand server"));
}

TEST_F(SelectComputerCommandTest, CancelChangesNothingButEmptiesTheCopySlot) {
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    Select(AccountNode(QStringLiteral("bob")));
    // Shows that Paste is available with bob selected and the slot filled. Without this, the
    // disabled Paste after the dialog could have another cause than the emptied slot.
    ASSERT_TRUE(Enabled(CmdEditPaste));
    // The item's address is kept, not its text: a rebuilt tree would show the same text for the
    // same computer, but under a new root item.
    QStandardItem* rootBefore = RootNode();
    const QString statusBefore = StatusText();

    SelectComputer([](CSelectComputerDialog& dialog) {
        Type(dialog, QStringLiteral("EDITORTEST"));
        dialog.reject();
    });

    EXPECT_EQ(View().CopySlot(), nullptr);
    EXPECT_FALSE(Enabled(CmdEditPaste));
    EXPECT_EQ(RootNode(), rootBefore);
    EXPECT_EQ(StatusText(), statusBefore);
    EXPECT_EQ(Doc().ComputerName(), u"EDITORTEST");
    EXPECT_EQ(Doc().Accounts().size(), 2u);
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(SelectComputerCommandTest, AnUnreachableNameKeepsTheDialogOpenUntilCorrected) {
    bool stayedOpen = false;
    std::vector<std::u16string> shownInDialog;
    SelectComputer([&](CSelectComputerDialog& dialog) {
        Choose(dialog, QStringLiteral("GHOST"));
        stayedOpen = dialog.isVisible();
        // Taken while the dialog is still open, so the check for no messages at the end covers
        // only the corrected name and the rebuild.
        shownInDialog = TakeMessages();
        // The same dialog, a corrected name (typed in small letters).
        Choose(dialog, QStringLiteral("editortest"));
    });
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(shownInDialog.size(), 1u);
    EXPECT_EQ(Utf8(shownInDialog[0]).rfind("Unable to connect to specified machine.", 0), 0u);
    EXPECT_EQ(Doc().ComputerName(), u"EDITORTEST");
    EXPECT_EQ(Doc().Accounts().size(), 2u);
    EXPECT_EQ(RootNode()->text(), QStringLiteral("EDITORTEST kelvand entries"));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(SelectComputerCommandTest, APickedComputerRebuildsTheViewFromTheRegistry) {
    // Changes made behind the editor's back show only after the rebuild.
    WriteTestEntry(u"bob", 1, u"/bin/new");
    ASSERT_EQ(SetEventLogging(Computer, 1), 0);
    Select(AccountNode(QStringLiteral("alice")));
    // This and the next assertion prove that the editor still holds the old data. Otherwise the
    // new entry and flag found later would say nothing about the rebuild.
    ASSERT_EQ(AccountNode(QStringLiteral("bob"))->rowCount(), 0);
    ASSERT_EQ(Doc().EventLoggingFlag(), 0);
    // A marker text that the rebuild has to replace. The real status could be the same before and
    // after and would then hide a status line that was not written.
    View().StatusLine()->setText(QStringLiteral("as before"));

    SelectComputer([](CSelectComputerDialog& dialog) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Tree()->topLevelItemCount() == 1; }));
        // The computers sit below the network and its domains, so the search has to go through all
        // levels, and the item's text includes the two backslashes.
        QList<QTreeWidgetItem*> found = dialog.Tree()->findItems(
            QStringLiteral("\\\\EDITORTEST"), Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        dialog.Tree()->setCurrentItem(found.front());
        ClickOk(dialog);
    });

    EXPECT_EQ(Doc().ComputerName(), u"EDITORTEST");
    EXPECT_EQ(Doc().Title(), QStringLiteral("EDITORTEST"));
    ASSERT_NE(AccountNode(QStringLiteral("bob")), nullptr);
    ASSERT_EQ(AccountNode(QStringLiteral("bob"))->rowCount(), 1);
    EXPECT_EQ(EntryNode(QStringLiteral("bob"), 0)->text(), QStringLiteral("Command:  /bin/new"));
    EXPECT_EQ(View().Model()->rowCount(), 1) << "the old tree was deleted";
    EXPECT_EQ(View().SelectedImage(), -1);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  UNAVAILABLE"));
    EXPECT_EQ(Doc().GetServiceState(), StateUnavailable);
    EXPECT_EQ(Doc().EventLoggingFlag(), 1);
    // The check mark is brought up to date from the document before it is read; the logging flag
    // was set to 1 in the registry above.
    Frame().UpdateAllActions();
    EXPECT_TRUE(Frame().Action(CmdLogTaskRuns)->isChecked());
    EXPECT_TRUE(TakeMessages().empty());
}

// The close prompt runs before the dialog, on the computer still shown.
TEST_F(SelectComputerCommandTest, UnsentChangesAreOfferedToTheServiceFirst) {
    struct Row {
        ServiceState state;
        platform::MessageAnswer answer;
        std::vector<std::u16string> texts;
        // True in every row: neither an answer nor a failed notice clears the modified flag, so
        // the changes are still offered the next time.
        bool modifiedAfter;
    };
    const Row rows[] = {
        {StateRunning, platform::MessageAnswer::No, {NotifyQuestion}, true},
        // Nothing listens here: the notice cannot go, and the user is told.
        {StateRunning, platform::MessageAnswer::Yes, {NotifyQuestion, NotifyFailedText}, true},
        {StateStopped, platform::MessageAnswer::Ok, {NotRunningNotice}, true},
    };
    for (const Row& row : rows) {
        Doc().SetModifiedFlag();
        Doc().SetServiceState(row.state);
        struct Seen {
            std::u16string text;
            std::u16string computer;
            bool dialogOpen;
        };
        std::vector<Seen> seen;
        // Stands in for the fixture's message recorder for one row. It refers to the local list of
        // that row, so the previous handler must be back before the list goes out of scope.
        platform::MessageHandler previous =
            platform::SetMessageHandler([&](const platform::MessageRequest& request) {
                // The computer and the active dialog are noted at the moment of the message; after
                // the command has returned, the order of prompt and dialog could no longer be
                // seen.
                seen.push_back({request.text, Doc().ComputerName(),
                                qobject_cast<CSelectComputerDialog*>(
                                    QApplication::activeModalWidget()) != nullptr});
                // Each message of a row gets the same answer, so in the second row the failure
                // notice is answered with Yes too.
                return row.answer;
            });
        SelectComputer([](CSelectComputerDialog& dialog) { dialog.reject(); });
        platform::SetMessageHandler(previous);

        ASSERT_EQ(seen.size(), row.texts.size()) << int(row.state);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].text, row.texts[i]);
            EXPECT_EQ(seen[i].computer, u"EDITORTEST");
            EXPECT_FALSE(seen[i].dialogOpen);
        }
        EXPECT_EQ(Doc().IsModified(), row.modifiedAfter) << int(row.state);
    }
}

TEST_F(SelectComputerCommandTest, WithoutChangesNoPromptComesFirst) {
    // A running service is the state that brings up the question when there are changes, so it is
    // the missing change alone that keeps the prompt away.
    Doc().SetServiceState(StateRunning);
    SelectComputer([](CSelectComputerDialog& dialog) { dialog.reject(); });
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(SelectComputerCommandTest, AComputerWithoutTheServiceLeavesTheEditorOnTheComputerItHad) {
    {
        platform::RegistryKey services;
        ASSERT_TRUE(
            platform::Succeeded(Hive().Open(u"SYSTEM\\CurrentControlSet\\Services", services)));
        ASSERT_TRUE(platform::Succeeded(services.DeleteTree(u"kelvand2")));
    }
    QStandardItem* rootBefore = RootNode();
    const QString statusBefore = StatusText();
    SelectComputer([](CSelectComputerDialog& dialog) {
        // The registry answers, so the dialog accepts the name.
        Choose(dialog, QStringLiteral("EDITORTEST"));
    });

    // The whole requests are read here, since TakeMessages gives only the texts and the caption,
    // icon, buttons and owner matter too. The list is then cleared by hand so that later checks
    // start empty.
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    m_messages->Clear();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(Utf8(shown[0].text).rfind(Utf8(NotInstalledStart), 0), 0u) << Utf8(shown[0].text);
    EXPECT_EQ(shown[1].text, UnableToConnect);
    EXPECT_EQ(shown[1].caption, u"kelvedit");
    EXPECT_EQ(shown[1].icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(shown[1].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(shown[1].owner, static_cast<void*>(&View()));

    // The editor stays on the computer it had: tree, status line, caption
    // and the document's accounts, so the commands still act on them.
    EXPECT_EQ(RootNode(), rootBefore);
    EXPECT_EQ(StatusText(), statusBefore);
    EXPECT_EQ(Doc().Accounts().size(), 2u);
    EXPECT_EQ(Doc().ComputerName(), u"EDITORTEST");
    EXPECT_EQ(Frame().windowTitle(), QStringLiteral("EDITORTEST - kelvedit"));
    // The command emptied the copy slot before it failed. Copying alice's entry fills it again
    // although the service's key has been deleted, so the document must still hold the entry
    // itself.
    Select(EntryNode(QStringLiteral("alice"), 0));
    ASSERT_TRUE(Run(CmdEditCopy));
    EXPECT_NE(View().CopySlot(), nullptr);
    EXPECT_TRUE(TakeMessages().empty());

    // Once the service is back, selecting the computer again reads it afresh.
    CreateKey(EntriesKey);
    CreateKey(AllowKey);
    SelectComputer(
        [](CSelectComputerDialog& dialog) { Choose(dialog, QStringLiteral("EDITORTEST")); });
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Doc().Accounts().size(), 2u);
    // The old root may be deleted by now. Its address is only compared here, never followed.
    EXPECT_NE(RootNode(), rootBefore);
    Select(AccountNode(QStringLiteral("bob")));
    // Allowing bob goes all the way to the registry, which shows that the document is connected
    // again and not merely displayed.
    ASSERT_TRUE(Run(CmdAllowAccount));
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(ValueExists(AllowKey, u"bob"));
}

} // namespace
