// "Select Computer..." against the platform's own network: the tree from this
// computer's network map, and a second computer on the same machine (a root
// of its own, reached through a local bridge) with and without the service.

#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CSelectComputerDialog.h"
#include "editor/CUserView.h"
#include "editor/PlatformNetworkBrowser.h"
#include "editor/Resources.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestProcess.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Tests the choice of a computer against a network map in this computer's root and a second root
// that plays the computer BETA. Browse opens the dialog alone, while SelectComputer goes through
// the running editor's command; Choose types a name and presses OK in either. The dialog's walk
// runs on a thread that shares the network browser, so the browser's use count tells when that
// thread is done. The last fixture adds a computer behind a real sshd to get a refusal from ssh
// itself.
const char16_t UnableToConnect[] = u"Unable to connect to remote computer.";

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the text
// is written out before the next statement can read it.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// The map puts BETA and GHOST in workgroup LAB and DESK in OFFICE. DESK has no way to be reached
// in its line and serves only to be listed.
class RemoteSelectComputerTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        m_beta = testsupport::MakeTestFolder("editor-beta");
        ASSERT_FALSE(m_beta.empty());
        ASSERT_TRUE(platform::Succeeded(platform::Root::Initialise(m_beta, u"BETA")));
        // Goes back to this computer's root after BETA's was set up, so the calls that follow work
        // on this computer.
        platform::Root::Use(m_root);
        // GHOST's root does not exist, so its bridge cannot start.
        WriteFile(m_root + "/netmap", "workgroup LAB\n"
                                      "computer BETA local " +
                                          m_beta +
                                          "\n"
                                          "computer GHOST local " +
                                          m_root +
                                          "/no-such-root\n"
                                          "workgroup OFFICE\n"
                                          "computer DESK\n");
    }
    // The use count is 0 when a test never called Browse and 1 when only m_network is left;
    // anything higher means a dialog or its thread still holds the browser.
    void TearDown() override {
        // The walk reads this computer's root: it must be over before the
        // next test names another one.
        EXPECT_TRUE(QTest::qWaitFor([this] { return m_network.use_count() <= 1; }, 10000));
        // The order matters: the editor goes first, then the remote sessions, and only then the
        // folder behind BETA that those sessions work on.
        m_app.reset();
        platform::CloseRemoteSessions();
        testsupport::RemoveTestFolder(m_beta);
        EditorFixture::TearDown();
    }

    // BETA and GHOST are reached through the layer's bridge program.
    static bool HaveBridge() { return std::filesystem::exists(KV_BIN_DIR "/platformctl"); }

    // BETA as setup leaves it: the service's keys and the password key.
    void InstallOnBeta() {
        // Writes over the remote connection and not into BETA's folder, so it needs the bridge; a
        // test must check HaveBridge first.
        platform::RegistryKey hive, key;
        ASSERT_TRUE(platform::Succeeded(platform::RegistryKey::Connect(u"BETA", hive)));
        ASSERT_TRUE(platform::Succeeded(hive.Create(EntriesKey, StoreKeyClass, key)));
        ASSERT_TRUE(platform::Succeeded(hive.Create(AllowKey, StoreKeyClass, key)));
    }

    void SelectComputer(std::function<void(CSelectComputerDialog&)> act) {
        // `act` is copied into the callback, which runs later, inside the Run below.
        OnNextModal([act](QWidget* modal) {
            auto* dialog = qobject_cast<CSelectComputerDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            act(*dialog);
            // A refused choice leaves the dialog open. It has to be closed here, or its modal loop
            // would go on and Run would not return.
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        ASSERT_TRUE(Run(CmdSelectComputer));
    }
    static void Choose(CSelectComputerDialog& dialog, const QString& name) {
        qobject_cast<QLineEdit*>(dialog.Control(1015))->setText(name);
        QTest::mouseClick(qobject_cast<QPushButton*>(dialog.Control(1)), Qt::LeftButton);
    }

    // Opens the dialog on the platform's network and waits for the walk.
    std::unique_ptr<CSelectComputerDialog> Browse(bool waitForWalk = true) {
        // Each call makes a new browser; an earlier dialog's thread keeps its own share of the old
        // one.
        m_network = std::make_shared<PlatformNetworkBrowser>();
        auto dialog = std::make_unique<CSelectComputerDialog>(m_network);
        // The flag is shared with the slot because the connection lives as long as the dialog,
        // which outlives this call; a reference to a local would dangle. The slot is connected
        // before the dialog is prepared and shown, so a quick walk cannot finish unheard.
        auto finished = std::make_shared<bool>(false);
        QObject::connect(dialog.get(), &CSelectComputerDialog::BrowseFinished,
                         [finished] { *finished = true; });
        // The dialog keeps no result of its own to ask for: the chosen name arrives in m_result,
        // which a test reads once the dialog has closed.
        dialog->Prepare(&m_result);
        dialog->show();
        if (waitForWalk) {
            // Waiting runs the event loop, which the walk's signal may need to reach this thread.
            EXPECT_TRUE(QTest::qWaitFor([finished] { return *finished; }, 10000));
        }
        return dialog;
    }

    std::string m_beta;
    std::u16string m_result;
    std::shared_ptr<NetworkBrowser> m_network; // the last dialog's, shared with its thread
};

TEST_F(RemoteSelectComputerTest, TheTreeShowsTheNetworkMap) {
    std::unique_ptr<CSelectComputerDialog> dialog = Browse();
    // Follows the order of the map file, with two spaces for each level. The four backslashes in a
    // literal are two in the text.
    const std::vector<std::string> expected = {
        "Global Network [0,0]", "  LAB [1,1]",    "    \\\\BETA [3,3]",
        "    \\\\GHOST [3,3]",  "  OFFICE [1,1]", "    \\\\DESK [3,3]",
    };
    EXPECT_EQ(DescribeNetworkTree(dialog->Tree()), expected);
}

TEST_F(RemoteSelectComputerTest, PlatformSettingsShapeTheWalk) {
    struct Row {
        const char* setting;
        std::vector<std::string> tree;
        // False where the row expects no finish, so that Browse does not wait for one.
        bool walkEnds;
    };
    // The later a level fails, the more of the tree stands: a failure at the workgroups leaves
    // only the network, and one at the computers leaves LAB as well but not OFFICE. With no
    // matching provider the tree is empty, yet the walk still ends.
    const Row rows[] = {
        {"network_provider=Other Network", {}, true},
        {"network_fail_level=workgroups", {"Global Network [0,0]"}, true},
        {"network_fail_level=computers", {"Global Network [0,0]", "  LAB [1,1]"}, true},
        {"network_fail_level=providers", {"Working . . . . [4,0]"}, false},
    };
    for (const Row& row : rows) {
        // Must be written before Browse starts the walk. It replaces the file, so one row's
        // setting does not carry over into the next.
        WriteFile(m_root + "/platform.conf", std::string(row.setting) + "\n");
        std::unique_ptr<CSelectComputerDialog> dialog = Browse(row.walkEnds);
        if (!row.walkEnds) {
            // There is no signal to wait for here, so the walk gets a fixed time in which it could
            // still change the tree.
            QTest::qWait(200);
        }
        EXPECT_EQ(DescribeNetworkTree(dialog->Tree()), row.tree) << row.setting;
    }
}

TEST_F(RemoteSelectComputerTest, ClosingDuringASlowPlatformWalkDoesNotWait) {
    WriteFile(m_root + "/platform.conf", "network_delay_ms=1000\n");
    std::unique_ptr<CSelectComputerDialog> dialog = Browse(false);
    // Lets the thread get into its read before the dialog closes.
    QTest::qWait(100);
    // The thread is inside its first read, which takes a second.
    QElapsedTimer timer;
    timer.start();
    dialog->reject();
    // Destroys the dialog along with its share of the browser; a count still above one is then the
    // thread's.
    dialog.reset();
    // About 900 ms of the read are left at the close, so a dialog that waited for its thread would
    // go well past this limit.
    EXPECT_LT(timer.elapsed(), 500);
    // The thread finishes its read after the dialog has gone, then ends.
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_network.use_count() == 1; }, 10000));
}

TEST_F(RemoteSelectComputerTest, AnUnreachableMappedComputerKeepsTheDialogOpen) {
    if (!HaveBridge()) {
        GTEST_SKIP() << "fixture missing: platformctl (this build)";
    }
    // The dialog is shown without a modal loop, so one dialog can serve both parts: a choice that
    // is refused and then one that succeeds.
    std::unique_ptr<CSelectComputerDialog> dialog = Browse();
    Choose(*dialog, QStringLiteral("\\\\GHOST"));
    EXPECT_TRUE(dialog->isVisible());
    std::vector<platform::MessageRequest> requests = m_messages->Messages();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Utf8(requests[0].text).rfind("Unable to connect to specified machine.", 0), 0u);
    EXPECT_TRUE(m_result.empty());
    // The transport's reason stands under the fixed text in the box itself.
    const size_t reason = requests[0].text.find(u"the specified computer\n\n");
    ASSERT_NE(reason, std::u16string::npos) << Utf8(requests[0].text);
    // The search starts at `reason`, so the name must stand in the part below the fixed text;
    // naming the computer earlier would not do.
    EXPECT_NE(requests[0].text.find(u"GHOST", reason), std::u16string::npos)
        << Utf8(requests[0].text);
    // The fixed text stays; why the computer was not reached is the details.
    EXPECT_EQ(Utf8(requests[0].details).rfind("The network path was not found.\n", 0), 0u)
        << Utf8(requests[0].details);
    EXPECT_NE(requests[0].details.find(u"GHOST"), std::u16string::npos)
        << Utf8(requests[0].details);
    m_messages->Clear();

    // A computer picked from the tree is reached through its bridge.
    QList<QTreeWidgetItem*> beta = dialog->Tree()->findItems(QStringLiteral("\\\\BETA"),
                                                             Qt::MatchExactly | Qt::MatchRecursive);
    // Must hold before front() is used, which needs a list that is not empty.
    ASSERT_EQ(beta.size(), 1);
    // GHOST was typed before, so this also shows that a pick from the tree takes the place of the
    // refused name.
    dialog->Tree()->setCurrentItem(beta.front());
    QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(1)), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    // The tree's label is \\BETA, but the result is the bare name.
    EXPECT_EQ(m_result, u"BETA");
}

TEST_F(RemoteSelectComputerTest, AComputerWithoutTheServiceIsRefusedAfterTheNotInstalledMessage) {
    if (!HaveBridge()) {
        GTEST_SKIP() << "fixture missing: platformctl (this build)";
    }
    SetAccounts({u"alice", u"bob"});
    StartEditor();
    const QString statusBefore = View().StatusLine()->text();
    SelectComputer([](CSelectComputerDialog& dialog) { Choose(dialog, QStringLiteral("BETA")); });
    // Whole requests are taken here, not just the texts that TakeMessages gives, because the owner
    // is checked too. They are copied before the recorder is cleared.
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    m_messages->Clear();
    // One refusal gives two messages in this order: the reason first, then the fixed text that the
    // editor's view owns.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, u"The kelvand 2.0 service has not been installed on:\n\n\tBETA\n\n"
                             u"Please install the kelvand service on the specified\n"
                             u"computer before attempting to use this program.");
    EXPECT_EQ(shown[1].text, UnableToConnect);
    EXPECT_EQ(shown[1].owner, static_cast<void*>(&View()));
    // The editor stays on the computer it had, caption included.
    EXPECT_EQ(Doc().ComputerName(), u"EDITORTEST");
    EXPECT_EQ(Doc().Title(), QStringLiteral("EDITORTEST"));
    EXPECT_EQ(Doc().Accounts().size(), 2u);
    EXPECT_EQ(View().StatusLine()->text(), statusBefore);
    EXPECT_EQ(RootNode()->text(), QStringLiteral("EDITORTEST kelvand entries"));

    // The account commands act on this computer still.
    Select(AccountNode(QStringLiteral("bob")));
    ASSERT_TRUE(Run(CmdAllowAccount));
    EXPECT_TRUE(TakeMessages().empty());
    // bob's value lands in this computer's registry, so the failed choice did not redirect later
    // writes.
    EXPECT_TRUE(ValueExists(AllowKey, u"bob"));
}

TEST_F(RemoteSelectComputerTest, AComputerWithTheServiceIsLoadedAndChangedRemotely) {
    if (!HaveBridge()) {
        GTEST_SKIP() << "fixture missing: platformctl (this build)";
    }
    InstallOnBeta();
    // bob is allowed on BETA only and alice on neither computer, so the two images checked below
    // can come only from BETA's list.
    ASSERT_EQ(AddAllowedAccount(u"bob", u"BETA"), 0);
    SetAccounts({u"alice", u"bob"});
    StartEditor();
    SelectComputer(
        [](CSelectComputerDialog& dialog) { Choose(dialog, QStringLiteral("\\\\beta")); });
    EXPECT_TRUE(TakeMessages().empty());
    // Typed as \\beta, the name loses its backslashes and comes out in upper case.
    EXPECT_EQ(Doc().ComputerName(), u"BETA");
    EXPECT_EQ(Doc().Title(), QStringLiteral("BETA"));
    EXPECT_EQ(RootNode()->text(), QStringLiteral("BETA kelvand entries"));
    EXPECT_EQ(View().StatusLine()->text(), QStringLiteral("BETA kelvand status:  UNAVAILABLE"));
    // BETA's Allow list, not this computer's.
    EXPECT_EQ(AccountTreeModel::NodeImage(AccountNode(QStringLiteral("bob"))),
              AccountTreeModel::ImageAllowedAccount);
    EXPECT_EQ(AccountTreeModel::NodeImage(AccountNode(QStringLiteral("alice"))),
              AccountTreeModel::ImageDisallowedAccount);

    Select(AccountNode(QStringLiteral("alice")));
    ASSERT_TRUE(Run(CmdAllowAccount));
    EXPECT_TRUE(TakeMessages().empty());
    // The command must leave this computer's list alone; the queries that follow look for alice on
    // BETA.
    EXPECT_FALSE(ValueExists(AllowKey, u"alice"));
    platform::RegistryKey hive, allow;
    // Connects anew and reads BETA's key directly, so the check does not rest on what the document
    // believes it wrote.
    ASSERT_TRUE(platform::Succeeded(platform::RegistryKey::Connect(u"BETA", hive)));
    ASSERT_TRUE(platform::Succeeded(hive.Open(AllowKey, allow)));
    uint32_t size = 0;
    // Without a type or a buffer the query only asks for the value, which is enough to show that
    // it exists.
    EXPECT_TRUE(platform::Succeeded(allow.QueryValue(u"alice", nullptr, nullptr, size)));
}

} // namespace

namespace {

// A far computer behind a real sshd on loopback whose host key is not the
// one this computer knows: ssh's own words are the box's details.
class SshSelectComputerTest : public RemoteSelectComputerTest {
protected:
    void SetUp() override {
        // Checked before the base SetUp, so a skipped test has made no folder and started nothing.
        if (!std::filesystem::exists("/usr/sbin/sshd") || !HaveBridge()) {
            GTEST_SKIP() << "fixture missing: sshd (openssh-server) or platformctl (this build)";
        }
        RemoteSelectComputerTest::SetUp();
        // sshd refuses to start without its privilege separation directory, which may be absent
        // where the service has not been started.
        std::filesystem::create_directories("/run/sshd");
        // Two key pairs are needed for a mismatch: sshd presents host_key, while the public half
        // of other_key is written down as the known one.
        for (const char* key : {"host_key", "other_key"}) {
            QProcess keygen;
            keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                          QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                          QString::fromStdString(m_beta + "/" + key)});
            ASSERT_TRUE(keygen.waitForFinished(10000));
            ASSERT_EQ(keygen.exitCode(), 0);
        }
        // The helper fills in m_port, so the known_hosts line and the map line that name the port
        // have to come after it.
        m_sshd = testsupport::StartLoopbackSshd(
            m_beta,
            "ListenAddress 127.0.0.1\nHostKey " + m_beta + "/host_key\nPidFile " + m_beta +
                "/sshd.pid\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n",
            m_port);
        ASSERT_GT(m_sshd, 0) << "sshd did not start";
        // This computer knows another key for that host.
        std::ifstream other(m_beta + "/other_key.pub");
        // The extra parentheses keep this from being read as the declaration of a function.
        std::string key((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
        WriteFile(m_beta + "/known_hosts", "[127.0.0.1]:" + std::to_string(m_port) + " " + key);
        // Points ssh at the prepared known_hosts and at an empty configuration, so settings of the
        // machine's user do not alter the outcome.
        WriteFile(m_root + "/platform.conf",
                  "ssh_known_hosts=" + m_beta + "/known_hosts\nssh_config=/dev/null\n");
        // Appends, because the base SetUp has already written the map and WriteFile would replace
        // it.
        std::ofstream(m_root + "/netmap", std::ios::app)
            << "computer SSHFAR ssh 127.0.0.1 port=" << m_port << " root=" << m_beta << "\n";
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no sshd to stop. A
        // running one is stopped before the base TearDown removes the folder with its keys and pid
        // file.
        if (m_sshd > 0) {
            testsupport::Stop(m_sshd);
        }
        RemoteSelectComputerTest::TearDown();
    }

    int m_port = 0;
    pid_t m_sshd = 0;
};

TEST_F(SshSelectComputerTest, AChangedHostKeyIsExplainedInTheDetails) {
    std::unique_ptr<CSelectComputerDialog> dialog = Browse();
    Choose(*dialog, QStringLiteral("SSHFAR"));
    EXPECT_TRUE(dialog->isVisible());
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    m_messages->Clear();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Utf8(shown[0].text).rfind("Unable to connect to specified machine.", 0), 0u);
    // The first line differs from GHOST's "The network path was not found.": this host answered,
    // and the connection was refused.
    EXPECT_EQ(Utf8(shown[0].details).rfind("Access is denied.\n", 0), 0u) << Utf8(shown[0].details);
    // Only these two words of ssh's output are required, so the rest of its wording may differ.
    EXPECT_NE(Utf8(shown[0].details).find("host key"), std::string::npos) << Utf8(shown[0].details);
}

} // namespace
