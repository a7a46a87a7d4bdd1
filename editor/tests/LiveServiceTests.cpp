// The service commands against the real thing: the test computer's own
// platformd and the real kelvand2, installed as setup leaves it.

#include "EditorFixture.h"
#include "FakeNetworkBrowser.h"

#include "editor/AccountTreeModel.h"

#include "editor/CEntryHistoryDialog.h"
#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CSelectComputerDialog.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "editor/ServiceState.h"
#include "platform/common/Text.h"
#include "platform/eventlog/EventLog.h"
#include "platform/paths/Paths.h"
#include "platform/scm/ServiceControl.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <filesystem>

#include <unistd.h>

namespace {

// The service's trace message after it has rebuilt its lists.
constexpr uint32_t RebuiltEntryListMessage = 0x4000001A;

// Gives each test a freshly installed, stopped service under a service manager of its own. The
// tests compare two views that can differ: ManagerState asks the service manager directly, while
// Doc().GetServiceState() and StatusText() tell what the editor believes. Whether StartTracing
// comes before or after StartEditor therefore matters, as it decides which state the editor reads
// first.
class LiveServiceTest : public EditorFixture {
protected:
    void SetUp() override {
        // Checked before anything is set up, so a build without these programs skips the tests
        // instead of failing them.
        if (!std::filesystem::exists(KV_BIN_DIR "/platformd") ||
            !std::filesystem::exists(KV_BIN_DIR "/kelvand2")) {
            GTEST_SKIP() << "fixture missing: platformd or kelvand2 (this build)";
        }
        EditorFixture::SetUp();
        // The service's program has to lie in the system directory as the platform names it, so
        // that path is translated to the real one before the copy.
        std::string systemDir;
        ASSERT_TRUE(
            platform::Succeeded(platform::ToLinuxPath(platform::SystemDirectoryPath(), systemDir)));
        std::filesystem::create_directories(systemDir);
        m_program = QString::fromStdString(systemDir + "/kelvand2.exe");
        std::filesystem::copy_file(KV_BIN_DIR "/kelvand2", m_program.toStdString(),
                                   std::filesystem::copy_options::overwrite_existing);

        StartManager(m_manager, m_root);
        // A failed ASSERT inside StartManager leaves only that function. Without this check the
        // install would go on with no manager to talk to.
        if (HasFatalFailure()) {
            return;
        }

        // The program registers itself and ends. Exit code 0 alone is not enough: the manager must
        // also know the service and report it stopped, the state each test starts from.
        QProcess install;
        install.start(m_program, {QStringLiteral("-install")});
        ASSERT_TRUE(install.waitForFinished(15000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
        ASSERT_EQ(ManagerState(), platform::ServiceStopped);
    }

    // The manager is stopped before the base class clears up, while the root it was started on is
    // still in place. This also runs when SetUp skipped or failed, as the test framework calls
    // TearDown in those cases too.
    void TearDown() override {
        StopManager(m_manager);
        EditorFixture::TearDown();
    }

    // Polls a condition until it holds or the time is up. The condition is tried before the clock
    // is looked at, so it runs at least once, and one that holds at once costs no wait. A slow
    // condition can overrun the limit, as the time is checked only between tries.
    template <typename Condition>
    static bool Eventually(Condition condition, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            // Waits by running the event loop and not by sleeping, so the editor's timers and
            // repaints go on meanwhile. Tests that wait for the window to change by itself depend
            // on this.
            QTest::qWait(20);
        }
        return true;
    }

    // If the manager cannot be opened, the handle comes back not open and no failure is reported
    // here. Callers that need to know check IsOpen, as ManagerState does.
    static platform::ServiceHandle OpenKelvand() {
        platform::ServiceHandle manager;
        platform::ServiceHandle service;
        if (platform::Succeeded(
                platform::OpenServiceManager(u"", platform::ManagerAllAccess, manager))) {
            platform::OpenService(manager, u"kelvand2", platform::ServiceAllAccess, service);
        }
        return service;
    }

    // Opens the service anew for each call, so the answer is the manager's present one and nothing
    // is kept between calls. A result of 0 means that the service could not be opened or queried.
    static uint32_t ManagerState() {
        platform::ServiceStatusRecord status;
        platform::ServiceHandle service = OpenKelvand();
        if (!service.IsOpen() ||
            !platform::Succeeded(platform::QueryServiceStatus(service, status))) {
            return 0;
        }
        return status.currentState;
    }

    // Starts the service from outside the editor, tracing, so that its
    // rebuilds show in the event log.
    void StartTracing() {
        // The start only counts once the manager reports the service running. An editor started
        // after this call therefore reads RUNNING at once, and the service writes the trace events
        // that RebuildCount looks for.
        ASSERT_TRUE(platform::Succeeded(platform::StartService(OpenKelvand(), {u"-trace"})));
        ASSERT_TRUE(Eventually([] { return ManagerState() == platform::ServiceRunning; }));
    }

    // Counts the rebuild events in the whole log. The log may already hold some from the start of
    // the service, so tests take a count first and wait for a higher one. A log that cannot be
    // read counts as 0, as the status of the read is not looked at.
    static int RebuildCount() {
        std::vector<platform::EventRecord> records;
        platform::ReadEventLog(u"kelvand2", records);
        int count = 0;
        for (const platform::EventRecord& record : records) {
            count += record.eventId == RebuiltEntryListMessage ? 1 : 0;
        }
        return count;
    }

    QString StatusText() const { return View().StatusLine()->text(); }

    QString m_program;
    QProcess m_manager;
};

// The manager's state is compared straight after each command, without Eventually. So Start and
// Stop must not return before the service has reached its new state, and the actions and the
// status line must have followed by then.
TEST_F(LiveServiceTest, StartAndStopMoveTheServiceAndTheStatusLine) {
    StartEditor();
    EXPECT_EQ(Doc().GetServiceState(), StateStopped);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  STOPPED"));
    EXPECT_TRUE(Frame().Action(CmdStartService)->isEnabled());
    EXPECT_FALSE(Frame().Action(CmdStopService)->isEnabled());

    ASSERT_TRUE(Run(CmdStartService));
    EXPECT_EQ(ManagerState(), platform::ServiceRunning);
    EXPECT_EQ(Doc().GetServiceState(), StateRunning);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
    EXPECT_FALSE(Frame().Action(CmdStartService)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdStopService)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdPauseService)->isEnabled());

    ASSERT_TRUE(Run(CmdStopService));
    EXPECT_EQ(ManagerState(), platform::ServiceStopped);
    EXPECT_EQ(Doc().GetServiceState(), StateStopped);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  STOPPED"));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(LiveServiceTest, PauseThenStartContinuesThePausedService) {
    // The service runs before the editor starts, so the editor's first reading is already RUNNING
    // and Pause is on offer.
    StartTracing();
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateRunning);
    ASSERT_TRUE(Run(CmdPauseService));
    EXPECT_EQ(ManagerState(), platform::ServicePaused);
    EXPECT_EQ(Doc().GetServiceState(), StatePaused);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  PAUSED"));
    EXPECT_TRUE(Frame().Action(CmdStartService)->isEnabled());

    // Start on a paused service sends a continue, not a start.
    ASSERT_TRUE(Run(CmdStartService));
    EXPECT_TRUE(Eventually([] { return ManagerState() == platform::ServiceRunning; }));
    EXPECT_EQ(Doc().GetServiceState(), StateRunning);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
}

TEST_F(LiveServiceTest, StartWhileRunningSendsNothingAndReadsTheStateAgain) {
    StartTracing();
    StartEditor();
    // The rule would not offer it; the handler still guards itself, and
    // then shows the state the service has.
    View().OnCommand(CmdStartService);
    // No message and an unchanged manager state together show that the second start was not turned
    // into an error for the user.
    EXPECT_EQ(Doc().GetServiceState(), StateRunning);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
    EXPECT_EQ(ManagerState(), platform::ServiceRunning);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(LiveServiceTest, SaveChangesMakesTheRunningServiceRebuild) {
    StartTracing();
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateRunning);
    ASSERT_TRUE(Eventually([] { return RebuildCount() >= 0; }));
    // Taken before the save, so that the wait below needs an event that was not yet in the log.
    const int before = RebuildCount();
    // Switching the logging of task runs is a small change that needs no account or entry, yet it
    // marks the document modified, which is what makes Save Changes available.
    ASSERT_TRUE(Run(CmdLogTaskRuns));
    ASSERT_TRUE(Doc().IsModified());
    ASSERT_TRUE(Run(CmdSaveChanges));
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_FALSE(Frame().Action(CmdSaveChanges)->isEnabled());
    EXPECT_TRUE(Eventually([&] { return RebuildCount() > before; }))
        << "the service did not rebuild its lists";
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(LiveServiceTest, YesInTheClosePromptNotifiesTheRunningService) {
    StartTracing();
    StartEditor();
    const int before = RebuildCount();
    // The flag alone is enough to bring up the prompt, so no real change is made.
    Doc().SetModifiedFlag();
    // Queued before the close, because the prompt comes up and takes its answer inside close().
    m_messages->QueueAnswer(platform::MessageAnswer::Yes);
    EXPECT_TRUE(Frame().close());
    // This question is the wording for a running service. A service known to be stopped gets a
    // notice instead, as the test of the failed save shows.
    EXPECT_EQ(TakeMessages(),
              std::vector<std::u16string>{u"Do you wish to notify kelvand of your changes?"});
    EXPECT_TRUE(Eventually([&] { return RebuildCount() > before; }));
}

TEST_F(LiveServiceTest, SelectComputerOffersTheChangesToTheRunningServiceFirst) {
    StartTracing();
    StartEditor();
    // The network has no providers and refuses to open its top level, so the dialog has nothing to
    // browse and the computer must be typed in.
    auto network =
        std::make_shared<FakeNetworkBrowser>(std::vector<FakeNetworkBrowser::Provider>{});
    network->FailOpenAt(FakeNetworkBrowser::TopLevel);
    View().SetNetworkBrowser(network);
    const int before = RebuildCount();
    Doc().SetModifiedFlag();
    // A marker text. The status line would read RUNNING before and after, so only by overwriting
    // this can the rebuilt view show that it wrote the line again.
    View().StatusLine()->setText(QStringLiteral("as before"));
    m_messages->QueueAnswer(platform::MessageAnswer::Yes);
    // Set up before the command runs, since the dialog is modal and Run does not return until it
    // is closed.
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<CSelectComputerDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // The name typed is that of the computer already shown. The view is rebuilt all the same,
        // and the service asked afterwards is the one that was started above.
        qobject_cast<QLineEdit*>(dialog->Control(1015))->setText(QStringLiteral("EDITORTEST"));
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(1)), Qt::LeftButton);
    });
    ASSERT_TRUE(Run(CmdSelectComputer));
    EXPECT_EQ(TakeMessages(),
              std::vector<std::u16string>{u"Do you wish to notify kelvand of your changes?"});
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(Eventually([&] { return RebuildCount() > before; }));
    // The rebuilt view reads the service's state again.
    EXPECT_EQ(Doc().GetServiceState(), StateRunning);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
}

TEST_F(LiveServiceTest, QueryReadsEveryStateTheServicePassesThrough) {
    // No editor is started in this test. The functions are called directly with the computer's
    // name, first on the service as installed and then on the running one.
    EXPECT_EQ(QueryServiceState(Computer), StateStopped);
    StartTracing();
    EXPECT_EQ(QueryServiceState(Computer), StateRunning);
    // The notification reaches the service by the computer's name.
    const int before = RebuildCount();
    NotifyService(Computer);
    EXPECT_TRUE(Eventually([&] { return RebuildCount() > before; }));
}

} // namespace

namespace {

// Lets the service change behind the editor's back. In these tests the editor starts first and is
// then left with an outdated state, and each test checks which action brings it up to date.
class ServiceChangedElsewhereTest : public LiveServiceTest {
protected:
    // Stops the service from outside the editor, as another administrator
    // would.
    void StopFromOutside() {
        // The control call hands back a status through this record. It is not used, as the wait
        // below asks the manager afresh.
        platform::ServiceStatusRecord status;
        ASSERT_TRUE(platform::Succeeded(
            platform::ControlService(OpenKelvand(), platform::ControlStop, status)));
        // A stop that was accepted need not be finished. Waiting here means that whatever the
        // editor does next meets a service that has really stopped.
        ASSERT_TRUE(Eventually([] { return ManagerState() == platform::ServiceStopped; }));
    }
};

TEST_F(ServiceChangedElsewhereTest, RefreshShowsAServiceStartedFromElsewhere) {
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateStopped);
    // Started after the editor has read STOPPED, so the editor's knowledge is out of date until
    // Refresh.
    StartTracing();
    ASSERT_TRUE(Frame().Action(CmdRefresh)->isEnabled());
    // The whole list is compared, so F5 must be the only shortcut of Refresh.
    EXPECT_EQ(Frame().Action(CmdRefresh)->shortcuts(),
              QList<QKeySequence>{QKeySequence(Qt::Key_F5)});
    ASSERT_TRUE(Run(CmdRefresh));
    EXPECT_EQ(Doc().GetServiceState(), StateRunning);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
    EXPECT_FALSE(Frame().Action(CmdStartService)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdStopService)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdPauseService)->isEnabled());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(ServiceChangedElsewhereTest, TheActiveWindowFollowsTheServiceOnItsOwn) {
    StartEditor();
    // A short interval lets many polls fit into the time that Eventually allows.
    View().SetServiceStatePollInterval(50);
    // Activated and confirmed active before the service changes, because the behaviour tested is
    // that of an active window.
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    StartTracing();
    EXPECT_TRUE(Eventually([&] { return Doc().GetServiceState() == StateRunning; }));
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
    // Waited for separately, since the actions need not be updated in the same step as the
    // document's state.
    EXPECT_TRUE(Eventually([&] { return Frame().Action(CmdStopService)->isEnabled(); }));
    StopFromOutside();
    EXPECT_TRUE(Eventually([&] { return Doc().GetServiceState() == StateStopped; }));
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  STOPPED"));
}

// No Refresh comes between the outside start and the command, so the Start command itself has to
// find that the service already runs and show it.
TEST_F(ServiceChangedElsewhereTest, StartOfAServiceStartedFromElsewhereShowsItRunning) {
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateStopped);
    StartTracing();
    // The editor still shows STOPPED, so it offers Start.
    ASSERT_TRUE(Run(CmdStartService));
    EXPECT_EQ(Doc().GetServiceState(), StateRunning);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  RUNNING"));
    EXPECT_TRUE(Frame().Action(CmdStopService)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdPauseService)->isEnabled());
    EXPECT_EQ(ManagerState(), platform::ServiceRunning);
}

TEST_F(ServiceChangedElsewhereTest, SaveChangesToAServiceStoppedFromElsewhereSaysSoAndKeepsThem) {
    StartTracing();
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateRunning);
    // Makes a change to be saved while the service still runs. The order matters: stopped before
    // the editor's first reading, the service would not be taken for a running one.
    ASSERT_TRUE(Run(CmdLogTaskRuns));
    StopFromOutside();
    // The editor has not looked yet: it still shows RUNNING.
    ASSERT_EQ(Doc().GetServiceState(), StateRunning);
    ASSERT_TRUE(Run(CmdSaveChanges));
    // The full requests are copied, since TakeMessages gives only the texts and the icon, owner
    // and details are checked here as well.
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    m_messages->Clear();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, NotifyFailedText);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(shown[0].owner, static_cast<void*>(&View()));
    EXPECT_FALSE(shown[0].details.empty()) << "the reason";
    // A failed notification must leave the document modified. If the flag were cleared, Save
    // Changes would be disabled and the user could not send the changes again.
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(Frame().Action(CmdSaveChanges)->isEnabled());
    // The failure made the editor look again.
    EXPECT_EQ(Doc().GetServiceState(), StateStopped);
    EXPECT_EQ(StatusText(), QStringLiteral("EDITORTEST kelvand status:  STOPPED"));

    // The close prompt follows the flag: the changes are still unsent.
    EXPECT_TRUE(Frame().close());
    EXPECT_EQ(TakeMessages(),
              std::vector<std::u16string>{u"The kelvand service is not RUNNING.\n"
                                          u"The changes you have made in this session\n"
                                          u"will be recognized the next time the kelvand\n"
                                          u"service is started."});
}

} // namespace

namespace {

// Saved changes undone are changes the service has not been told of.
TEST_F(LiveServiceTest, UndoAfterSaveChangesMarksTheDocumentModifiedAgain) {
    // The account is written before the editor starts, so its node is there to be selected.
    SetAccounts({u"alice"});
    StartTracing();
    StartEditor();
    Select(AccountNode(QStringLiteral("alice")));
    ASSERT_TRUE(Run(CmdAllowAccount));
    ASSERT_TRUE(ValueExists(AllowKey, u"alice"));
    ASSERT_TRUE(Run(CmdSaveChanges));
    ASSERT_FALSE(Doc().IsModified());
    // After the save the service knows alice as allowed. Undo takes the value out of the registry
    // again, so registry and service differ and the document counts as modified, although it is
    // back at its earlier content.
    ASSERT_TRUE(Run(CmdEditUndo));
    EXPECT_FALSE(ValueExists(AllowKey, u"alice"));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_TRUE(Frame().Action(CmdSaveChanges)->isEnabled());
    // Redo must bring the registry value back even though a save came between the change and its
    // undo.
    ASSERT_TRUE(Run(CmdEditRedo));
    EXPECT_TRUE(ValueExists(AllowKey, u"alice"));
    EXPECT_TRUE(TakeMessages().empty());
}

// Run Now of an allowed account's entry, enabled or not, starts it at once
// and the history shows the run, started by hand, with its output; an
// account not allowed is refused with the service's reason.
TEST_F(LiveServiceTest, RunNowStartsTheEntryAndTheHistoryShowsItsRun) {
    // Accounts of this computer: the service looks them up.
    SetAccounts({u"root", u"daemon"});
    // Only root is allowed. The entry of daemon is there to be refused, and its command would
    // print text if it ran.
    AllowInRegistry(u"root");
    WriteTestEntry(u"root", 5, u"/bin/echo run-now-output", 0);
    WriteTestEntry(u"daemon", 6, u"/bin/echo never", 1);
    StartTracing();
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateRunning);
    // The index counts the entries under one account and is not the entry's number: root's entry 5
    // and daemon's entry 6 are both at index 0.
    QStandardItem* roots = EntryNode(QStringLiteral("root"), 0);
    QStandardItem* daemons = EntryNode(QStringLiteral("daemon"), 0);
    ASSERT_NE(roots, nullptr);
    ASSERT_NE(daemons, nullptr);

    Select(roots);
    // The actions are brought up to date by hand, as the test looks at them right after the
    // selection without returning to the event loop.
    Frame().UpdateAllActions();
    EXPECT_TRUE(Frame().Action(CmdRunEntryNow)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdEntryHistory)->isEnabled());
    ASSERT_TRUE(Run(CmdRunEntryNow));
    // The run's number, and an offer of the history whose default is No.
    const std::vector<platform::MessageRequest> started = m_messages->Messages();
    m_messages->Clear();
    ASSERT_EQ(started.size(), 1u);
    // The run number is 1 because the service was installed afresh for this test and has run
    // nothing before. The 5 is the entry's number as written above.
    EXPECT_EQ(started[0].text, u"Run 1 of entry 5 started.\n\nOpen the entry's history?");
    EXPECT_EQ(started[0].buttons, platform::MessageButtons::YesNo);
    // With No as the default, a hasty Enter does not open the history.
    EXPECT_TRUE(started[0].secondButtonIsDefault);

    // Declared outside the callback so that the result can be checked after the dialog has closed.
    bool seen = false;
    OnNextModal([&](QWidget* widget) {
        auto* dialog = qobject_cast<CEntryHistoryDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        QTableWidget* table = dialog->Table();
        // The run is recorded when it ends; Refresh asks again.
        seen = Eventually([&] {
            dialog->Refresh();
            return table->rowCount() == 1 &&
                   table->item(0, CEntryHistoryDialog::ColumnResult)->text() !=
                       QStringLiteral("Running");
        });
        // Without a row there are no items to read, so the cell checks are left out and the
        // failure is reported once, after the dialog.
        if (seen) {
            EXPECT_EQ(table->item(0, CEntryHistoryDialog::ColumnResult)->text(),
                      QStringLiteral("Ended, exit status 0"));
            EXPECT_TRUE(table->item(0, CEntryHistoryDialog::ColumnStartedBy)
                            ->text()
                            .startsWith(QStringLiteral("By hand: ")));
            EXPECT_TRUE(table->item(0, CEntryHistoryDialog::ColumnRanAs)->text().size() > 0);
            EXPECT_TRUE(dialog->Output()->toPlainText().contains(QStringLiteral("run-now-output")))
                << dialog->Output()->toPlainText().toStdString();
            EXPECT_TRUE(dialog->Problem()->text().isEmpty());
            QTest::mouseClick(dialog->CopyButton(), Qt::LeftButton);
            const QString copied = QApplication::clipboard()->text();
            // The copied text begins with the row's first cell and a tab, and further on it holds
            // the run's output, so one click takes both.
            EXPECT_TRUE(copied.startsWith(table->item(0, 0)->text() + QLatin1Char('\t')))
                << copied.toStdString();
            EXPECT_TRUE(copied.contains(QStringLiteral("run-now-output")));
        }
        // Closes the dialog whether or not the run was seen. The command that opened it is waiting
        // for this and would otherwise not return.
        dialog->reject();
    });
    ASSERT_TRUE(Run(CmdEntryHistory));
    EXPECT_TRUE(seen) << "the run never showed as ended";

    Select(daemons);
    ASSERT_TRUE(Run(CmdRunEntryNow));
    const std::vector<std::u16string> refused = TakeMessages();
    ASSERT_EQ(refused.size(), 1u);
    // A match at position 0 makes this a test of how the text begins. The reason that follows is
    // the service's own and is not compared.
    EXPECT_EQ(refused[0].rfind(u"The entry could not be started: ", 0), 0u)
        << platform::ToUtf8(refused[0]);

    // Both follow the service: stopped, it can neither run nor tell.
    ASSERT_TRUE(Run(CmdStopService));
    // The same entry is selected for which both actions were enabled earlier, so the stopped
    // service is the only difference.
    Select(roots);
    Frame().UpdateAllActions();
    EXPECT_FALSE(Frame().Action(CmdRunEntryNow)->isEnabled());
    EXPECT_FALSE(Frame().Action(CmdEntryHistory)->isEnabled());
}

} // namespace

namespace {

// A launch that the service records as never started says so with its
// reason, and still names its run.
TEST_F(LiveServiceTest, RunNowOfARefusedLogonSaysWhy) {
    SetAccounts({u"root"});
    AllowInRegistry(u"root");
    // The fields are bit sets with the lowest bit first. Here they give the 1st of January at
    // 00:00 on any of the seven weekdays, since 0x7F sets seven bits. Run Now does not wait for
    // that moment; the schedule only makes the entry complete.
    const uint8_t dom[4] = {0x01, 0, 0, 0};
    const uint8_t dow[1] = {0x7F};
    const uint8_t hour[3] = {0x01, 0, 0};
    const uint8_t minute[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t month[2] = {0x01, 0};
    // An account no computer has: its logon is refused at once.
    const std::u16string nobody = platform::FromUtf8("kvnobody" + std::to_string(getpid()));
    // The entry belongs to root, who is allowed, but is to run as the account that does not exist.
    // The run is therefore not turned down for its owner and gets as far as the logon. WriteEntry
    // returns 0 when it has succeeded.
    ASSERT_EQ(WriteEntry(u"root", 7, u"/bin/true", dom, dow, hour, minute, month, 1, Computer, 1,
                         nobody, Computer, u"wrong", 0, 2, 0),
              0);
    // Started after the entry and the permission are in the registry, so the service finds both
    // when it comes up.
    StartTracing();
    StartEditor();
    ASSERT_EQ(Doc().GetServiceState(), StateRunning);
    Select(EntryNode(QStringLiteral("root"), 0));
    ASSERT_TRUE(Run(CmdRunEntryNow));
    const std::vector<std::u16string> shown = TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    // The account name carries the process number and differs from one test run to the next, so
    // only the fixed words before and after it are compared. The run still has its number, 1,
    // though nothing was started.
    EXPECT_EQ(shown[0].rfind(u"Run 1 of entry 7 did not start: the logon as ", 0), 0u)
        << platform::ToUtf8(shown[0]);
    EXPECT_NE(shown[0].find(u"was refused"), std::u16string::npos) << platform::ToUtf8(shown[0]);
}

} // namespace
