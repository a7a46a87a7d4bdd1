/*
 * The tests drive the editor's service commands and its close prompt through a started editor,
 * then check four results: the document's modified flag, its service state, the registry value for
 * event logging, and the message boxes recorded by the fixture. A case usually puts the document
 * into a state by hand, runs a command or closes the window, and compares what was shown. The
 * modified flag links the cases, since it stays set as long as the service has not heard of the
 * changes. The last two cases check the state table and the service functions directly.
 */
#include "EditorFixture.h"

#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "editor/ServiceState.h"
#include "store/ServiceKeys.h"

#include <QAction>
#include <QLabel>

namespace {

// Compared character for character with the message shown, so the line breaks inside the text
// count as well as the words.
const char16_t NotRunningNotice[] =
    u"The kelvand service is not RUNNING.\nThe changes you have made in this session\nwill be "
    u"recognized the next time the kelvand\nservice is started.";
const char16_t NotifyQuestion[] = u"Do you wish to notify kelvand of your changes?";
const char16_t MustBeRunning[] =
    u"The kelvand service must be RUNNING\nbefore you can notify it of changes!";

// Without a service manager on the test computer: the service is never
// reachable, which is what these commands must cope with quietly.
class ServiceCommandTest : public EditorFixture {
protected:
    // The base fixture comes first and the editor second, so each test body can use Doc(), View()
    // and Frame() at once.
    void SetUp() override {
        EditorFixture::SetUp();
        StartEditor();
    }
};

TEST_F(ServiceCommandTest, SaveChangesWhileNotRunningWarnsAndStaysEnabled) {
    Doc().SetModifiedFlag();
    ASSERT_TRUE(Run(CmdSaveChanges));
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    // An ASSERT and not an EXPECT, because shown[0] below would read past the end of an empty
    // vector.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, MustBeRunning);
    EXPECT_EQ(shown[0].caption, u"kelvedit");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(shown[0].owner, static_cast<void*>(&View()));
    // The warning must not count as a delivery: the flag stays set and the command stays enabled,
    // so the user can try again.
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(Frame().Action(CmdSaveChanges)->isEnabled());
}

TEST_F(ServiceCommandTest, LogAllTaskRunsTwiceLeavesTheValueAndCheckMarkAsTheyWere) {
    // A missing value counts as off. The first run therefore writes 1 and the second brings it
    // back to 0, with the document's flag and the check mark following each time.
    EXPECT_FALSE(ValueExists(ServiceKey, EventLoggingValue));
    ASSERT_TRUE(Run(CmdLogTaskRuns));
    EXPECT_EQ(ValueDword(ServiceKey, EventLoggingValue), 1u);
    EXPECT_EQ(Doc().EventLoggingFlag(), 1);
    EXPECT_TRUE(Frame().Action(CmdLogTaskRuns)->isChecked());
    ASSERT_TRUE(Run(CmdLogTaskRuns));
    EXPECT_EQ(ValueDword(ServiceKey, EventLoggingValue), 0u);
    EXPECT_EQ(Doc().EventLoggingFlag(), 0);
    EXPECT_FALSE(Frame().Action(CmdLogTaskRuns)->isChecked());
    // The two runs cancel out in the registry, but the document still counts as changed.
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceCommandTest, LogAllTaskRunsFollowsTheRegistryNotTheFlag) {
    // The registry says 5 while the document's flag says 0. Toggling the flag would write 1; the
    // expected 0 shows that the command reads the registry, takes any nonzero value as on and
    // turns it off.
    ASSERT_EQ(SetEventLogging(Computer, 5), 0);
    ASSERT_EQ(Doc().EventLoggingFlag(), 0);
    ASSERT_TRUE(Run(CmdLogTaskRuns));
    EXPECT_EQ(ValueDword(ServiceKey, EventLoggingValue), 0u);
    EXPECT_EQ(Doc().EventLoggingFlag(), 0);
}

TEST_F(ServiceCommandTest, ViewReadsTheEventLoggingValueAtCreation) {
    ASSERT_EQ(SetEventLogging(Computer, 1), 0);
    // SetUp has already started one editor, which was created before the value was written. It has
    // to go so that a new view reads the 1 at its creation.
    m_app.reset();
    StartEditor();
    EXPECT_EQ(Doc().EventLoggingFlag(), 1);
    EXPECT_TRUE(Frame().Action(CmdLogTaskRuns)->isChecked());
}

TEST_F(ServiceCommandTest, UnreachableManagerGivesUnavailableAndShowsIt) {
    // A marker text, so that the check of the line at the end cannot pass on something written
    // during start-up.
    View().StatusLine()->setText(QStringLiteral("as before"));
    for (int command : {CmdStartService}) {
        // The state is set by hand before each command, so finding StateUnavailable afterwards
        // proves that the command itself read it again.
        Doc().SetServiceState(StateStopped);
        ASSERT_TRUE(Run(command));
        EXPECT_EQ(Doc().GetServiceState(), StateUnavailable) << command;
    }
    for (int command : {CmdStopService, CmdPauseService}) {
        Doc().SetServiceState(StateRunning);
        ASSERT_TRUE(Run(command));
        EXPECT_EQ(Doc().GetServiceState(), StateUnavailable) << command;
    }
    // The state was read again after each failure, and the line shows it.
    EXPECT_EQ(View().StatusLine()->text(),
              QStringLiteral("EDITORTEST kelvand status:  UNAVAILABLE"));
    EXPECT_TRUE(TakeMessages().empty());
}

// The close prompt's three cases, as the main window closes.
TEST_F(ServiceCommandTest, ClosingWithoutChangesShowsNothing) {
    // Without changes the service state makes no difference: all three give 1, the answer that
    // lets the window close.
    for (ServiceState state : {StateRunning, StateStopped, StateUnavailable}) {
        Doc().SetServiceState(state);
        EXPECT_EQ(Doc().ConfirmClose(), 1);
    }
    EXPECT_TRUE(Frame().close());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceCommandTest, ClosingAfterChangesWhileNotRunningShowsTheNoticeOnce) {
    Doc().SetModifiedFlag();
    Doc().SetServiceState(StateStopped);
    EXPECT_TRUE(Frame().close());
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, NotRunningNotice);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
    // The notice at closing has no owner window, unlike the warning of CmdSaveChanges, which
    // belongs to the view.
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(ServiceCommandTest, ClosingAfterChangesWhileRunningAsksAndAnUnheardYesKeepsTheFlag) {
    Doc().SetModifiedFlag();
    Doc().SetServiceState(StateRunning);
    // Answers are queued before the question comes up. ConfirmClose is called directly here, so
    // the window is still open for the second round below.
    m_messages->QueueAnswer(platform::MessageAnswer::No);
    EXPECT_EQ(Doc().ConfirmClose(), 1);
    EXPECT_TRUE(Doc().IsModified()) << "No leaves the service untold";

    m_messages->QueueAnswer(platform::MessageAnswer::Yes);
    EXPECT_TRUE(Frame().close());
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    // The list holds both rounds: 0 is the question answered No, 1 the question answered Yes, and
    // 2 the failure notice that follows the Yes.
    ASSERT_GE(shown.size(), 2u);
    for (const platform::MessageRequest& request : {shown[0], shown[1]}) {
        EXPECT_EQ(request.text, NotifyQuestion);
        EXPECT_EQ(request.icon, platform::MessageIcon::Question);
        EXPECT_EQ(request.buttons, platform::MessageButtons::YesNo);
        EXPECT_EQ(request.caption, u"kelvedit");
    }
    // Nothing listens here, so the notice cannot go: the user is told why,
    // and the changes stay marked as unsent.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].text, NotifyFailedText);
    EXPECT_EQ(shown[2].icon, platform::MessageIcon::Exclamation);
    EXPECT_FALSE(shown[2].details.empty());
    EXPECT_TRUE(Doc().IsModified());
}

TEST(ServiceStateText, EveryCodeHasItsTextAndManagerStatesMap) {
    struct Row {
        uint32_t manager;
        ServiceState state;
        const char* text;
    };
    // Codes 1 to 4, 6 and 7 have states of their own; 5, 0 and 99 all fall to StateUnavailable.
    // Each text starts with a space because the status line puts the computer's name in front of
    // it.
    const Row rows[] = {
        {1, StateStopped, " kelvand status:  STOPPED"},
        {2, StateStartPending, " kelvand status:  START PENDING"},
        {3, StateStopPending, " kelvand status:  STOP PENDING"},
        {4, StateRunning, " kelvand status:  RUNNING"},
        {5, StateUnavailable, " kelvand status:  UNAVAILABLE"},
        {6, StatePausePending, " kelvand status:  PAUSE PENDING"},
        {7, StatePaused, " kelvand status:  PAUSED"},
        {0, StateUnavailable, " kelvand status:  UNAVAILABLE"},
        {99, StateUnavailable, " kelvand status:  UNAVAILABLE"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ServiceStateFromManager(row.manager), row.state) << row.manager;
        EXPECT_EQ(ServiceStateText(row.state), QString::fromUtf8(row.text)) << row.manager;
    }
}

TEST_F(ServiceCommandTest, QueryAndNotifyWithoutAServiceAreQuiet) {
    EXPECT_EQ(QueryServiceState(Computer), StateUnavailable);
    // Neither call has a result to check. The test is that they return and leave no message, even
    // for a computer name that does not exist.
    NotifyService(Computer);
    NotifyService(u"NOSUCHCOMPUTER");
    EXPECT_TRUE(TakeMessages().empty());
}

} // namespace
