// The editor against a second computer on this machine (a root of its own,
// reached through a local bridge) whose own platformd serves it: a manager
// that hangs must cost the user seconds, and a computer the editor no longer
// shows must not keep its bridge.

#include "EditorFixture.h"

#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserView.h"
#include "editor/Resources.h"
#include "editor/ServiceState.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "store/ServiceKeys.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/types.h>
#include <thread>

namespace {

// The bridges of a root that run now, found by their command lines.
int BridgesOf(const std::string& root) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find(std::string("--root") + '\0' + root + '\0' + "bridge") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Whether every thread of a process is stopped. kill() returns once a stop
// is sent, not once it has reached the threads; and a stopped process that
// something resumed answers again.
bool IsStopped(pid_t pid) {
    std::error_code error;
    int threads = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // /proc/PID/task/TID/stat: "TID (COMM) STATE ..."
        std::ifstream file(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() ||
            (stat[close + 2] != 'T' && stat[close + 2] != 't')) {
            return false;
        }
        ++threads;
    }
    return !error && threads > 0;
}

class FarComputerTest : public EditorFixture {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(KV_BIN_DIR "/platformd") ||
            !std::filesystem::exists(KV_BIN_DIR "/platformctl")) {
            GTEST_SKIP() << "fixture missing: platformd or platformctl (this build)";
        }
        EditorFixture::SetUp();
        MakeSecondRoot(u"FAR", m_far);
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(m_root + "/netmap") << "computer FAR local " << m_far << "\n";
        // The far computer as setup leaves it, without the service running.
        WriteServiceKeys(u"FAR");
        platform::CloseRemoteSessions();
    }

    void TearDown() override {
        if (m_manager.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_manager.processId()), SIGCONT);
        }
        StopManager(m_manager);
        m_app.reset();
        platform::CloseRemoteSessions();
        if (!m_far.empty()) {
            testsupport::RemoveTestFolder(m_far);
        }
        EditorFixture::TearDown();
    }

    void StartFarManager() { StartManager(m_manager, m_far); }
    pid_t ManagerPid() const { return static_cast<pid_t>(m_manager.processId()); }
    // Returns once the manager no longer runs at all. The wait takes no
    // events, so the window starts nothing of its own meanwhile.
    void FreezeFarManager() {
        ASSERT_EQ(::kill(ManagerPid(), SIGSTOP), 0);
        QElapsedTimer timer;
        timer.start();
        while (!IsStopped(ManagerPid())) {
            ASSERT_LT(timer.elapsed(), 10000) << "the far manager did not stop";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The editor on the far computer, as "Select Computer..." leaves it.
    void ShowFar() {
        ASSERT_EQ(Doc().Connect(u"FAR"), 1);
        View().RebuildForNewComputer();
        TakeMessages();
    }

    QString StatusText() const { return View().StatusLine()->text(); }

    std::string m_far;
    QProcess m_manager;
};

TEST_F(FarComputerTest, AFrozenFarManagerCostsSecondsWithAMessageAndTheWaitCursor) {
    ASSERT_NO_FATAL_FAILURE(StartFarManager());
    std::ofstream(m_root + "/platform.conf", std::ios::app) << "editor_call_timeout_ms=1500\n";
    SetAccounts({u"alice"});
    ASSERT_NO_FATAL_FAILURE(StartEditor());
    ASSERT_NO_FATAL_FAILURE(ShowFar());
    ASSERT_EQ(Doc().GetServiceState(), StateStopped);
    ASSERT_NO_FATAL_FAILURE(FreezeFarManager());

    struct Row {
        int command;
        ServiceState before;
    };
    const Row rows[] = {{CmdRefresh, StateStopped},
                        {CmdStartService, StateStopped},
                        {CmdStopService, StateRunning}};
    for (const Row& row : rows) {
        Doc().SetServiceState(row.before);
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(Run(row.command)) << row.command;
        // The manager's own bound is a minute; the window's is 1.5 s (the
        // margin is the loaded machine's, not the editor's).
        EXPECT_LT(timer.elapsed(), 20000) << row.command;
        // An answer read while the manager ran says nothing of the window.
        EXPECT_TRUE(IsStopped(ManagerPid()))
            << "the far manager was resumed during " << row.command;
        EXPECT_EQ(Doc().GetServiceState(), StateUnavailable) << row.command;
        std::vector<platform::MessageRequest> shown = m_messages->Messages();
        m_messages->Clear();
        ASSERT_EQ(shown.size(), 1u) << row.command;
        EXPECT_EQ(shown[0].text, u"FAR did not answer within 2 seconds.\n"
                                 u"Its service control manager or its bridge may be hung.");
        EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
        EXPECT_FALSE(shown[0].details.empty());
    }
    // Refresh has no cursor of its own: the one shown came from the slow
    // call, and goes once the window takes events again.
    ASSERT_TRUE(Run(CmdRefresh));
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 5000));
    TakeMessages();

    // The registry of the far computer still answers at once.
    EXPECT_EQ(Doc().Accounts().size(), 1u);
    ASSERT_TRUE(Run(CmdLogTaskRuns));
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Doc().EventLoggingFlag(), 1);
}

TEST_F(FarComputerTest, TheBridgeOfAComputerNoLongerShownEnds) {
    StartEditor();
    ShowFar();
    ASSERT_EQ(BridgesOf(m_far), 1);
    ASSERT_EQ(Doc().Connect(u"EDITORTEST"), 1);
    View().RebuildForNewComputer();
    EXPECT_TRUE(QTest::qWaitFor([&] { return BridgesOf(m_far) == 0; }, 10000));

    // A computer that fails the checks is not shown either.
    {
        platform::RegistryKey hive, services;
        ASSERT_TRUE(platform::Succeeded(platform::RegistryKey::Connect(u"FAR", hive)));
        ASSERT_TRUE(
            platform::Succeeded(hive.Open(u"SYSTEM\\CurrentControlSet\\Services", services)));
        ASSERT_TRUE(platform::Succeeded(services.DeleteTree(u"kelvand2")));
    }
    EXPECT_EQ(Doc().Connect(u"FAR"), 0);
    EXPECT_EQ(Doc().ComputerName(), u"EDITORTEST");
    EXPECT_TRUE(QTest::qWaitFor([&] { return BridgesOf(m_far) == 0; }, 10000));
}

} // namespace
