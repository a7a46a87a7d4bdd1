/*
 * Checks how the editor starts, when it refuses to start, and what its main window offers once it
 * is up. Some tests run the application inside the test process and read the messages the fixture
 * collects; others run the built program as a child process and judge it by exit code and output.
 * Both kinds work on the fixture's test computer, whose files lie under m_root, so a key removed
 * or a file mode changed there must come before the editor is started. The window tests call
 * StartEditor first and then inspect the frame, its bars and its actions.
 */
#include "EditorFixture.h"

#include "editor/CKelveditApp.h"
#include "editor/CMainFrame.h"
#include "editor/Resources.h"
#include "store/ServiceKeys.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <filesystem>
#include <fstream>

namespace {

// Compared as a whole with the message box, so the line breaks, the tab and the computer name
// EDITORTEST all count. The administrators text below is only searched for, since more text may
// surround it.
const char16_t NotInstalled[] =
    u"The kelvand 2.0 service has not been installed on:\n\n\tEDITORTEST\n\nPlease install the "
    u"kelvand service on the specified\ncomputer before attempting to use this program.";
const char AdministratorsText[] = "You must be a member of the Administrators group";

class StartupTest : public EditorFixture {
protected:
    // Splits the key's path at its last backslash, opens the part before it and deletes the last
    // component with everything under it. A failed ASSERT here leaves only this helper, not the
    // calling test, which then goes on with the key still in place.
    void RemoveServiceKey() {
        std::u16string path = ServiceKey;
        size_t split = path.rfind(u'\\');
        platform::RegistryKey parent;
        ASSERT_TRUE(platform::Succeeded(Hive().Open(path.substr(0, split), parent)));
        ASSERT_TRUE(platform::Succeeded(parent.DeleteTree(path.substr(split + 1))));
    }

    // Asks Qt for its top-level widgets instead of asking the application object, so a frame that
    // was created but not reported by MainFrame is found too, even a hidden one.
    static bool AnyMainFrame() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<CMainFrame*>(widget) != nullptr) {
                return true;
            }
        }
        return false;
    }

    // When finished is false the program had to be killed, and exitCode says nothing about its own
    // decision. Tests therefore assert finished before they look at the code.
    struct EditorRun {
        int exitCode = -1;
        bool finished = false;
        QString errors;
    };
    // Runs kelvedit2 on the test computer with messages going to standard
    // error, optionally through a wrapper (to change the user).
    EditorRun RunEditor(const QStringList& wrapper = {}) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child shares no memory with the test, so the environment has to lead it to the same
        // test computer. Without the next two settings its messages could not be read here and it
        // would need a real display.
        env.insert(QStringLiteral("PLATFORM_ROOT"), QString::fromStdString(m_root));
        env.insert(QStringLiteral("KV_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        QString editor = QStringLiteral(KV_BIN_DIR "/kelvedit2");
        if (wrapper.isEmpty()) {
            process.start(editor, {});
        } else {
            // The wrapper's first element is the program to start, the rest are its arguments, and
            // the editor's path comes last. For setpriv that gives setpriv, three options, then
            // kelvedit2.
            process.start(wrapper.front(), wrapper.mid(1) + QStringList{editor});
        }
        EditorRun run;
        // An editor that gets past its start-up checks opens a window and does not exit by itself,
        // so the wait is limited to 15 seconds. After a kill, the second wait lets the process end
        // before its exit code and output are read.
        run.finished = process.waitForFinished(15000);
        if (!run.finished) {
            process.kill();
            process.waitForFinished(2000);
        }
        run.exitCode = process.exitCode();
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // kelvedit2 as nobody, outside every group.
    static bool CanRunAsNobody() {
        return std::filesystem::exists(KV_BIN_DIR "/kelvedit2") &&
               std::filesystem::exists("/usr/bin/setpriv");
    }
    EditorRun RunAsNobody() {
        // Supplementary groups survive a change of user and group id, so they are cleared
        // separately. Otherwise nobody could still count as an administrator through a group of
        // the user running the tests.
        return RunEditor({QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                          QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
    }
    static void ExpectAdministratorsRefusal(const EditorRun& run) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(AdministratorsText)))
            << run.errors.toStdString();
    }
};

TEST_F(StartupTest, MissingServiceKeyEndsStartUpWithoutAWindow) {
    RemoveServiceKey();
    CKelveditApp app(Enumerator());
    EXPECT_FALSE(app.InitInstance());
    // A false return alone would not show that no window was made, so both the application's own
    // pointer and Qt's list of widgets are checked.
    EXPECT_EQ(app.MainFrame(), nullptr);
    EXPECT_FALSE(AnyMainFrame());
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, NotInstalled);
    EXPECT_EQ(shown[0].caption, u"kelvedit");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
    // No window exists yet at this point, so the message box has no owner.
    EXPECT_EQ(shown[0].owner, nullptr);
}

TEST_F(StartupTest, MissingServiceKeyEndsTheProgramWithStatusOne) {
    if (!std::filesystem::exists(KV_BIN_DIR "/kelvedit2")) {
        GTEST_SKIP() << "fixture missing: kelvedit2 (this build)";
    }
    RemoveServiceKey();
    EditorRun run = RunEditor();
    ASSERT_TRUE(run.finished) << "the editor kept running";
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains(QStringLiteral("has not been installed on:")))
        << run.errors.toStdString();
}

TEST_F(StartupTest, UserOutsideTheAdministratorsEndsTheProgramWithStatusOne) {
    if (!CanRunAsNobody()) {
        GTEST_SKIP() << "fixture missing: kelvedit2 (this build) or setpriv (util-linux)";
    }
    // The computer lets anybody read and write its files, so that nobody
    // gets past the installed check and meets the administrator check.
    namespace fs = std::filesystem;
    // The iterator below visits what lies inside the root but not the root itself, which therefore
    // gets its mode here.
    fs::permissions(m_root, fs::perms::all);
    for (const auto& item : fs::recursive_directory_iterator(m_root)) {
        fs::permissions(item.path(), fs::perms::all);
    }
    EditorRun run = RunAsNobody();
    ASSERT_TRUE(run.finished) << "the editor kept running";
    ExpectAdministratorsRefusal(run);
    // The installed check comes first. That its message is missing shows the run got past it and
    // was stopped by the administrator check.
    EXPECT_FALSE(run.errors.contains(QStringLiteral("has not been installed")))
        << run.errors.toStdString();
}

// The registry refuses whoever is not an administrator, as installed: that
// refusal is the administrators case, not a list of registry error codes.
TEST_F(StartupTest, AUserTheRegistryRefusesGetsTheAdministratorsMessage) {
    if (!CanRunAsNobody()) {
        GTEST_SKIP() << "fixture missing: kelvedit2 (this build) or setpriv (util-linux)";
    }
    // Anybody may find the root; the registry keeps its own mode.
    namespace fs = std::filesystem;
    // This is mode 0755 on the root directory alone. Nothing below it is changed, unlike in the
    // test above, so the registry can still refuse the user.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Appending keeps the settings already in the file. The stream is a temporary that closes at
    // the end of this statement, so the line is on disk before the editor reads it. The two groups
    // come back in the message below, separated by a comma and a space.
    std::ofstream(m_root + "/platform.conf", std::ios::app) << "admin_groups=sudo,kvadmins\n";
    EditorRun run = RunAsNobody();
    ASSERT_TRUE(run.finished) << "the editor kept running";
    ExpectAdministratorsRefusal(run);
    EXPECT_TRUE(run.errors.contains(QStringLiteral(
        "Administrators of this computer: root and the members of the groups sudo, kvadmins.")))
        << run.errors.toStdString();
    EXPECT_FALSE(run.errors.contains(QStringLiteral("Error Code"))) << run.errors.toStdString();
}

TEST_F(StartupTest, MainWindowIs640By480CentredWithComputerInCaption) {
    StartEditor();
    CMainFrame& frame = Frame();
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.size(), QSize(640, 480));
    QRect screen = frame.screen()->availableGeometry();
    // One pixel of difference is allowed because the centres are whole numbers. On a screen 801
    // pixels wide the frame starts at 80 and ends at 719, which gives centre 399, while the
    // screen's is 400.
    EXPECT_LE(std::abs(frame.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.geometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("EDITORTEST - kelvedit"));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(StartupTest, MenuBarHoldsTheResourceMenusInOrder) {
    StartEditor();
    QList<QAction*> menus = Frame().menuBar()->actions();
    const std::vector<MenuResource>& resource = MainMenuResource();
    // The sizes are asserted, not just expected, because the loops index both lists with the same
    // number.
    ASSERT_EQ(menus.size(), static_cast<qsizetype>(resource.size()));
    for (size_t m = 0; m < resource.size(); ++m) {
        EXPECT_EQ(menus[m]->text(), QString::fromUtf8(resource[m].title));
        QList<QAction*> items = menus[m]->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(resource[m].items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const MenuItemResource& expected = resource[m].items[i];
            if (expected.command == CmdNone) {
                EXPECT_TRUE(items[i]->isSeparator());
            } else {
                EXPECT_EQ(items[i]->data().toInt(), expected.command);
                EXPECT_EQ(items[i]->text(), QString::fromUtf8(expected.text));
            }
        }
    }
    // The loop above compares the menus with the resource they should match, so a wrong title in
    // the resource itself would pass it. These literal titles catch that.
    const QStringList titles = {"&File", "&Edit", "&View", "&Control", "&Help"};
    for (int m = 0; m < titles.size(); ++m) {
        EXPECT_EQ(menus[m]->text(), titles[m]);
    }
}

TEST_F(StartupTest, ToolbarHasSixteenSlotsAndPromptsGiveStatusAndTooltip) {
    StartEditor();
    QList<QAction*> slotsShown = Frame().ToolBar()->actions();
    const std::vector<int>& resource = ToolbarSlots();
    ASSERT_EQ(slotsShown.size(), 16);
    int images = 0;
    for (int i = 0; i < 16; ++i) {
        if (resource[i] == CmdNone) {
            EXPECT_TRUE(slotsShown[i]->isSeparator()) << i;
        } else {
            EXPECT_EQ(slotsShown[i]->data().toInt(), resource[i]) << i;
            EXPECT_FALSE(slotsShown[i]->icon().isNull()) << i;
            ++images;
        }
    }
    // Eleven of the sixteen slots are buttons, which leaves five separators.
    EXPECT_EQ(images, 11);
    EXPECT_EQ(Frame().ToolBar()->iconSize(), QSize(16, 15));

    QAction* add = Frame().Action(CmdAddEntry);
    EXPECT_EQ(add->statusTip(), QStringLiteral("Add a new crontab entry"));
    EXPECT_EQ(add->toolTip(), QStringLiteral("Add New Entry"));
    // "/n" is no line break: all of it is the status-bar prompt.
    EXPECT_EQ(Frame().Action(CmdLogTaskRuns)->statusTip(),
              QStringLiteral("Writes all task execution notifications to the event log/nWrite "
                             "task executions to event log"));
    EXPECT_EQ(Frame().Action(CmdAppExit)->statusTip(),
              QStringLiteral("Quit kelvmaster; prompts to save documents"));
}

TEST_F(StartupTest, StatusBarHasTheMessagePaneAndTheThreeIndicators) {
    StartEditor();
    QStatusBar* bar = Frame().statusBar();
    auto* message = bar->findChild<QLabel*>(QStringLiteral("messagePane"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Ready"));
    const std::pair<int, const char*> indicators[] = {
        {IdIndicatorCaps, "CAP"}, {IdIndicatorNum, "NUM"}, {IdIndicatorScroll, "SCRL"}};
    for (const auto& [id, text] : indicators) {
        // Each pane is found by its object name, which is "ctl" followed by the indicator's id.
        auto* pane = bar->findChild<QLabel*>(QStringLiteral("ctl%1").arg(id));
        ASSERT_NE(pane, nullptr) << id;
        EXPECT_EQ(pane->text(), QString::fromUtf8(text));
    }
    // Toggling the bars from the View menu.
    ASSERT_TRUE(Run(CmdViewStatusBar));
    // isHidden tells whether the bar itself was hidden, whatever the state of its parent window.
    // The toolbar is switched twice, to see that it comes back and that its menu item is checked
    // again.
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(Frame().Action(CmdViewStatusBar)->isChecked());
    ASSERT_TRUE(Run(CmdViewToolbar));
    EXPECT_TRUE(Frame().ToolBar()->isHidden());
    ASSERT_TRUE(Run(CmdViewToolbar));
    EXPECT_FALSE(Frame().ToolBar()->isHidden());
    EXPECT_TRUE(Frame().Action(CmdViewToolbar)->isChecked());
}

TEST_F(StartupTest, AcceleratorsSendTheirCommandsAndUndoWaitsForAChange) {
    StartEditor();
    // The lists are compared in order, and Qt treats the first key as the primary one. Cut differs
    // from Copy and Paste here: Shift+Delete comes before Ctrl+X.
    EXPECT_EQ(Frame().Action(CmdEditCopy)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_C),
                                   QKeySequence(Qt::CTRL | Qt::Key_Insert)}));
    EXPECT_EQ(Frame().Action(CmdEditPaste)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_V),
                                   QKeySequence(Qt::SHIFT | Qt::Key_Insert)}));
    EXPECT_EQ(Frame().Action(CmdEditCut)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_Delete),
                                   QKeySequence(Qt::CTRL | Qt::Key_X)}));
    EXPECT_EQ(Frame().Action(CmdFileSave)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_S)}));
    // Undo and Redo have their keys; with nothing done they are disabled.
    EXPECT_EQ(Frame().Action(CmdEditUndo)->shortcuts(),
              (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Z)}));
    EXPECT_FALSE(Frame().Action(CmdEditUndo)->isEnabled());
    EXPECT_FALSE(Frame().Action(CmdEditRedo)->isEnabled());
    EXPECT_FALSE(Frame().Action(CmdWindowSplit)->isEnabled());
    EXPECT_FALSE(Frame().Action(CmdHelpIndex)->isEnabled());
    EXPECT_TRUE(Frame().Action(CmdFileSave)->isEnabled());
}

TEST_F(StartupTest, ToolbarAndMenuBarOfferNoContextMenu) {
    StartEditor();
    for (QWidget* bar :
         {static_cast<QWidget*>(Frame().ToolBar()), static_cast<QWidget*>(Frame().menuBar())}) {
        QPoint at(bar->width() - 5, bar->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
        // sendEvent delivers the event before it returns. The events are then processed once, so
        // that a menu opened through the queue would also be seen.
        QApplication::sendEvent(bar, &event);
        QApplication::processEvents();
        QWidget* popup = QApplication::activePopupWidget();
        EXPECT_EQ(popup, nullptr) << bar->metaObject()->className();
        // The failed expectation does not end the test, so an open popup is closed here; otherwise
        // it would still be active when the second bar is checked.
        if (popup != nullptr) {
            popup->close();
        }
    }
}

TEST_F(StartupTest, AboutBoxShowsVersionAndBuild) {
    StartEditor();
    QString version, build, caption;
    // The handler is set before the command runs, because the command does not return while the
    // modal box is open. It copies the texts out and then clicks the button ctl1 to close the box;
    // the comparisons follow afterwards.
    OnNextModal([&](QWidget* modal) {
        caption = modal->windowTitle();
        version = modal->findChild<QLabel*>(QStringLiteral("ctl1013"))->text();
        build = modal->findChild<QLabel*>(QStringLiteral("ctl1014"))->text();
        QTest::mouseClick(modal->findChild<QWidget*>(QStringLiteral("ctl1")), Qt::LeftButton);
    });
    ASSERT_TRUE(Run(CmdAppAbout));
    EXPECT_EQ(caption, QStringLiteral("About kelvedit"));
    EXPECT_EQ(version, QStringLiteral("2.0"));
    EXPECT_EQ(build, QStringLiteral("215"));
}

} // namespace

namespace {

// --help and --version answer in a terminal without any display, where Qt
// alone would abort the program.
TEST(CommandLineTest, HelpAndVersionNeedNoDisplay) {
    struct Case {
        const char* option;
        const char* says;
    };
    const Case cases[] = {{"--help", "Usage: kelvedit2"}, {"--version", "kelvedit2 2.0"}};
    for (const Case& c : cases) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The test's own environment may name a display or a platform plugin. All three variables
        // are removed so that the child cannot find one by inheritance.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            env.remove(QString::fromLatin1(name));
        }
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KV_BIN_DIR "/kelvedit2"), {QString::fromLatin1(c.option)});
        ASSERT_TRUE(process.waitForFinished(15000)) << c.option;
        // An aborted program counts as a crash exit, and its exit code is then not meaningful, so
        // the kind of exit is checked before the code.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.option;
        EXPECT_EQ(process.exitCode(), 0) << c.option;
        EXPECT_TRUE(QString::fromUtf8(process.readAllStandardOutput())
                        .startsWith(QString::fromLatin1(c.says)))
            << c.option;
    }
}

} // namespace
