// The clock and zone of the computer shown, as its service tells them over
// the control pipe, and the last runs in the entry tooltips: against a real
// far service behind a real sshd on loopback, and against a service of our
// own on a second computer that speaks only what each case needs.

#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryDialog.h"
#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CUserView.h"
#include "editor/ComputerClock.h"
#include "editor/NextRunText.h"
#include "editor/Resources.h"
#include "editor/TargetClock.h"
#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestProcess.h"
#include "store/tests/support/ZoneScope.h"
#include "store/ControlProtocol.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardItem>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// 2026-01-01 00:00 UTC, a Thursday.
constexpr int64_t kNewYearUtc = 1767225600;

std::string Reading(const platform::LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d wd%d", t.year, t.month, t.day,
                  t.hour, t.minute, t.dayOfWeek);
    return text;
}

QString ToolTipOf(QStandardItem* node) {
    return node->model()->data(node->index(), Qt::ToolTipRole).toString();
}

// A far computer's zone, read through this computer's database, gives the
// readings the C library gives on that zone, over both of its
// daylight-saving nights and across Lord Howe's half-hour shift.
TEST(NamedZone, ReadsAsTheServiceOnThatZoneReads) {
    ZoneScope here("Etc/UTC");
    const struct {
        const char* zone;
        int64_t from;                                 // a day before a change
    } cases[] = {{"Europe/Berlin", 1774656000},       // 2026-03-28
                 {"Europe/Berlin", 1792800000},       // 2026-10-24
                 {"Australia/Lord_Howe", 1775260800}, // 2026-04-04
                 {"America/New_York", 1772928000}};   // 2026-03-08
    for (const auto& c : cases) {
        const ZoneClock far = NamedZone(platform::FromUtf8(c.zone));
        ASSERT_TRUE(far) << c.zone;
        ZoneScope there(c.zone);
        for (int64_t t = c.from - 86400; t < c.from + 3 * 86400; t += 900) {
            ASSERT_EQ(Reading(far(t)), Reading(platform::LocalTimeAt(t))) << c.zone << " " << t;
        }
    }
    EXPECT_FALSE(NamedZone(u"Mars/Olympus_Mons"));
    EXPECT_FALSE(NamedZone(u""));
}

// A second computer FAR with a root of its own, as setup leaves it, and
// the editor's account enumeration naming root.
class SecondComputerTest : public EditorFixture {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(KV_BIN_DIR "/platformctl")) {
            GTEST_SKIP() << "fixture missing: platformctl (this build)";
        }
        EditorFixture::SetUp();
        MakeSecondRoot(u"FAR", m_far);
        SetAccounts({u"root"});
    }
    void TearDown() override {
        m_app.reset();
        platform::CloseRemoteSessions();
        if (!m_far.empty()) {
            testsupport::RemoveTestFolder(m_far);
        }
        EditorFixture::TearDown();
    }

    // An entry of root on FAR, once it is mapped, and the service's keys
    // when setup has not written them.
    void InstallOnFar(bool writeKeys) {
        if (writeKeys) {
            WriteServiceKeys(u"FAR");
        } else {
            platform::RegistryKey hive, key;
            ASSERT_TRUE(platform::Succeeded(platform::RegistryKey::Connect(u"FAR", hive)));
            ASSERT_TRUE(platform::Succeeded(hive.Create(EntriesKey, StoreKeyClass, key)));
            ASSERT_TRUE(platform::Succeeded(hive.Create(AllowKey, StoreKeyClass, key)));
        }
        ASSERT_EQ(AddAllowedAccount(u"root", u"FAR"), 0);
        // Every hour at half past: on a zone a quarter of an hour off this
        // one's, its starts read other hours.
        const uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        const uint8_t dow[1] = {0x7F};
        const uint8_t hour[3] = {0xFF, 0xFF, 0xFF};
        const uint8_t minute[8] = {0, 0, 0, 0x40, 0, 0, 0, 0};
        const uint8_t month[2] = {0xFF, 0x0F};
        ASSERT_EQ(WriteEntry(u"root", 1, u"echo far", dom, dow, hour, minute, month, 1, u"FAR", 0,
                             u"", u"", u"", 0, 2, 0),
                  0);
    }

    // The editor on FAR, as "Select Computer..." leaves it.
    void ShowFar() {
        ASSERT_EQ(Doc().Connect(u"FAR"), 1);
        View().RebuildForNewComputer();
        TakeMessages();
    }

    QStandardItem* FarEntry() const { return EntryNode(QStringLiteral("root"), 0); }

    // The entry dialog's next-runs line and its tooltip, for FAR's entry.
    std::pair<QString, QString> DialogNextRuns() {
        CCronEntry* entry = View().FindEntry(AccountTreeModel::NodeKeyOf(FarEntry()));
        EXPECT_NE(entry, nullptr);
        if (entry == nullptr) {
            return {};
        }
        CEntryDialog dialog;
        dialog.Prepare(entry, CEntryDialog::ModeEdit);
        auto* line = qobject_cast<QLabel*>(dialog.Control(1029));
        EXPECT_NE(line, nullptr);
        return line == nullptr ? std::pair<QString, QString>{}
                               : std::pair{line->text(), line->toolTip()};
    }

    std::string m_far;
};

// FAR behind a real sshd on loopback, with its own platformd and the real
// kelvand2, both running on Kathmandu's zone (UTC+5:45) while this test
// runs on UTC.
class FarServiceClockTest : public SecondComputerTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/sbin/sshd") ||
            !std::filesystem::exists(KV_BIN_DIR "/platformd") ||
            !std::filesystem::exists(KV_BIN_DIR "/kelvand2")) {
            GTEST_SKIP()
                << "fixture missing: sshd (openssh-server), platformd or kelvand2 (this build)";
        }
        SecondComputerTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        setenv("TZ", "Etc/UTC", 1);
        StartSshd();
        if (HasFatalFailure()) {
            return;
        }
        std::ofstream(m_root + "/platform.conf", std::ios::app)
            << "ssh_identity=" << m_far << "/client_key\n"
            << "ssh_known_hosts=" << m_far << "/known_hosts\nssh_config=/dev/null\n";
        std::ofstream(m_root + "/netmap")
            << "computer FAR ssh 127.0.0.1 port=" << m_port
            << " bridge=" << testsupport::Program("platformctl") << " root=" << m_far << "\n";

        QProcessEnvironment far = QProcessEnvironment::systemEnvironment();
        far.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Kathmandu"));
        far.insert(QStringLiteral("PLATFORM_ROOT"), QString::fromStdString(m_far));
        StartManager(m_manager, m_far, &far);
        ASSERT_FALSE(HasFatalFailure());

        // kelvand2 in FAR's system folder, installed there as setup does.
        platform::Root::Use(m_far);
        std::string systemDir;
        const bool found =
            platform::Succeeded(platform::ToLinuxPath(platform::SystemDirectoryPath(), systemDir));
        platform::Root::Use(m_root);
        ASSERT_TRUE(found);
        std::filesystem::create_directories(systemDir);
        const std::string program = systemDir + "/kelvand2.exe";
        std::filesystem::copy_file(KV_BIN_DIR "/kelvand2", program,
                                   std::filesystem::copy_options::overwrite_existing);
        QProcess install;
        install.setProcessEnvironment(far);
        install.start(QString::fromStdString(program), {QStringLiteral("-install")});
        ASSERT_TRUE(install.waitForFinished(15000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
        InstallOnFar(false);
    }
    void TearDown() override {
        m_app.reset();
        platform::CloseRemoteSessions();
        StopManager(m_manager);
        if (m_sshd > 0) {
            testsupport::Stop(m_sshd);
        }
        unsetenv("TZ");
        SecondComputerTest::TearDown();
    }

    void StartSshd() {
        std::filesystem::create_directories("/run/sshd");
        std::filesystem::create_directories(m_far + "/keys");
        for (const char* key : {"host_key", "client_key"}) {
            QProcess keygen;
            keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                         {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                          QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                          QString::fromStdString(m_far + "/" + key)});
            ASSERT_TRUE(keygen.waitForFinished(10000));
            ASSERT_EQ(keygen.exitCode(), 0);
        }
        std::filesystem::copy_file(m_far + "/client_key.pub", m_far + "/keys/root");
        std::ostringstream config;
        config << "ListenAddress 127.0.0.1\nHostKey " << m_far << "/host_key\nPidFile " << m_far
               << "/sshd.pid\nAuthorizedKeysFile " << m_far
               << "/keys/%u\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                  "StrictModes no\nUsePAM no\nPrintMotd no\n";
        m_sshd = testsupport::StartLoopbackSshd(m_far, config.str(), m_port);
        ASSERT_GT(m_sshd, 0) << "sshd did not start";
        std::ifstream hostKey(m_far + "/host_key.pub");
        std::string line;
        std::getline(hostKey, line);
        std::ofstream(m_far + "/known_hosts") << "[127.0.0.1]:" << m_port << " " << line << "\n";
    }

    QProcess m_manager;
    pid_t m_sshd = 0;
    int m_port = 0;
};

TEST_F(FarServiceClockTest, NextRunsAreOnTheFarZoneAndTheTooltipShowsTheLastRun) {
    StartEditor();
    ShowFar();
    // Until its service runs, FAR's clock is this computer's, and says so.
    EXPECT_EQ(CurrentTargetClock().note,
              QStringLiteral("On this computer's clock and time zone: the service on FAR has "
                             "not told its own."));
    ASSERT_TRUE(Run(CmdStartService));
    TakeMessages();
    ASSERT_TRUE(Run(CmdRefresh));
    TakeMessages();
    ASSERT_TRUE(QTest::qWaitFor([] { return CurrentTargetClock().note.isEmpty(); }, 15000))
        << CurrentTargetClock().note.toStdString();

    const TargetClock clock = CurrentTargetClock();
    EXPECT_EQ(Reading(clock.zone(kNewYearUtc)), "2026-01-01 05:45 wd4");
    // The same clock, so the same moment within the call's seconds.
    EXPECT_LE(std::llabs(clock.now() - platform::UtcSeconds()), 2);

    // The dialog and the tooltip show the starts on Kathmandu's wall clock.
    CCronEntry* entry = View().FindEntry(AccountTreeModel::NodeKeyOf(FarEntry()));
    ASSERT_NE(entry, nullptr);
    QString expected;
    {
        ZoneScope zone("Asia/Kathmandu");
        expected =
            NextRunsText(std::vector<const CCronEntry*>{entry},
                         {platform::LocalTimeAt, clock.now, {}}, ShownStarts, QStringLiteral("\n"));
    }
    const auto [line, tip] = DialogNextRuns();
    EXPECT_EQ(line, expected);
    EXPECT_NE(line, NextRunsText(std::vector<const CCronEntry*>{entry},
                                 {platform::LocalTimeAt, clock.now, {}}, ShownStarts,
                                 QStringLiteral("\n")));
    EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
    EXPECT_TRUE(ToolTipOf(FarEntry()).contains(expected.section(QStringLiteral("\n"), 0, 0)))
        << ToolTipOf(FarEntry()).toStdString();
    EXPECT_FALSE(ToolTipOf(FarEntry()).contains(QStringLiteral("Last run")));

    // A run of the entry shows as its last once the tree is refreshed.
    Select(FarEntry());
    ASSERT_TRUE(Run(CmdRunEntryNow));
    TakeMessages();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Run(CmdRefresh);
            TakeMessages();
            QTest::qWait(100);
            return ToolTipOf(FarEntry()).contains(QStringLiteral("Ended, exit status 0"));
        },
        30000))
        << ToolTipOf(FarEntry()).toStdString();
    EXPECT_TRUE(ToolTipOf(FarEntry()).contains(QStringLiteral("\nLast run: ")));
}

// A control pipe served by the test on FAR (reached through a local
// bridge): a service of version 1, or one of version 2 whose zone this
// computer's database does not know and which holds its LastRuns answer
// until the test lets it go.
class FakeControlService {
public:
    enum class Speaks { Version1, Version2 };

    FakeControlService(Speaks speaks, const std::string& root, const std::string& home)
        : m_speaks(speaks) {
        platform::Root::Use(root);
        const platform::Status created =
            platform::NamedPipeServer::Create(ControlPipeName, 1, 0, 0, 5000, nullptr, m_pipe);
        platform::Root::Use(home);
        EXPECT_TRUE(platform::Succeeded(created));
        if (m_pipe) {
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~FakeControlService() {
        Release();
        m_stop = true;
        if (m_thread.joinable()) {
            // One call of our own brings the server back from waiting.
            std::vector<uint8_t> wake = EncodeControlRequest(ControlRequest{});
            std::vector<uint8_t> reply(MaxControlReplySize);
            uint32_t bytes = 0;
            platform::CallNamedPipe(u"\\\\FAR\\pipe\\kelvand2.control", wake.data(),
                                    static_cast<uint32_t>(wake.size()), reply.data(),
                                    MaxControlReplySize, bytes, 5000);
            m_thread.join();
        }
    }

    std::vector<RunRecord> lastRuns; // set before the editor asks
    std::u16string zone = u"Mars/Olympus_Mons";
    int32_t utcOffset = 3 * 3600;

    int LastRunsAsked() const { return m_asked; }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void Serve() {
        std::vector<uint8_t> request(MaxControlRequestSize + 1);
        while (!m_stop) {
            if (!platform::Succeeded(m_pipe->Connect())) {
                continue;
            }
            uint32_t bytes = 0;
            if (platform::Succeeded(
                    m_pipe->Read(request.data(), static_cast<uint32_t>(request.size()), bytes))) {
                const std::vector<uint8_t> answer = Answer(request.data(), bytes);
                m_pipe->Write(answer.data(), static_cast<uint32_t>(answer.size()), bytes);
            }
            m_pipe->Disconnect();
        }
    }
    std::vector<uint8_t> Answer(const uint8_t* bytes, uint32_t size) {
        ControlRequest decoded;
        const ControlResult result = DecodeControlRequest(bytes, size, decoded);
        if (m_speaks == Speaks::Version1 &&
            (result != ControlResult::Success || decoded.version != 1)) {
            // What a service of version 1 says to any newer request.
            ControlReply reply =
                ControlError(ControlResult::BadVersion, u"This service speaks version 1.");
            reply.version = 1;
            return EncodeControlReply(decoded.kind, reply);
        }
        ControlReply reply;
        reply.version = decoded.version;
        if (decoded.kind == ControlKind::Clock) {
            reply.now = platform::UtcSeconds();
            reply.zone = zone;
            reply.utcOffset = utcOffset;
        } else if (decoded.kind == ControlKind::LastRuns) {
            ++m_asked;
            std::unique_lock<std::mutex> hold(m_lock);
            m_changed.wait(hold, [this] { return m_released; });
            reply.runs = lastRuns;
        }
        return EncodeControlReply(decoded.kind, reply);
    }

    Speaks m_speaks;
    std::unique_ptr<platform::NamedPipeServer> m_pipe;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_asked{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
};

class FakeControlServiceTest : public SecondComputerTest {
protected:
    void SetUp() override {
        SecondComputerTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        std::ofstream(m_root + "/netmap") << "computer FAR local " << m_far << "\n";
        InstallOnFar(true);
        platform::CloseRemoteSessions();
    }
};

TEST_F(FakeControlServiceTest, AVersion1ServiceLeavesThisComputersClockAndSaysSo) {
    ZoneScope zone("America/New_York");
    FakeControlService service(FakeControlService::Speaks::Version1, m_far, m_root);
    StartEditor();
    ShowFar();

    const QString tooOld = QStringLiteral("On this computer's clock and time zone: the service on "
                                          "FAR is too old to tell its own.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return CurrentTargetClock().note == tooOld; }, 10000))
        << CurrentTargetClock().note.toStdString();
    const TargetClock clock = CurrentTargetClock();
    EXPECT_EQ(Reading(clock.zone(kNewYearUtc)), "2025-12-31 19:00 wd3");
    const auto [line, tip] = DialogNextRuns();
    EXPECT_EQ(tip, clock.note);
    EXPECT_TRUE(ToolTipOf(FarEntry()).contains(clock.note));
    // Nor does it tell the last runs.
    QTest::qWait(200);
    EXPECT_FALSE(ToolTipOf(FarEntry()).contains(QStringLiteral("Last run")));
}

TEST_F(FakeControlServiceTest, AnUnknownZoneGoesByItsOffsetAndASlowAnswerNeverHoldsTheWindow) {
    FakeControlService service(FakeControlService::Speaks::Version2, m_far, m_root);
    RunRecord run;
    run.account = u"ROOT"; // the service's own letter case
    run.entry = 1;
    run.start = kNewYearUtc;
    run.ended = static_cast<uint32_t>(RunEnd::Finished);
    run.exitStatus = 3;
    service.lastRuns = {run};
    StartEditor();
    ShowFar();

    // The window is back at once; the clock comes when FAR answers.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return !CurrentTargetClock().note.contains("not told"); }, 10000));
    const TargetClock clock = CurrentTargetClock();
    EXPECT_EQ(Reading(clock.zone(kNewYearUtc)), "2026-01-01 03:00 wd4");
    EXPECT_EQ(clock.note, QStringLiteral("On FAR's present offset, UTC+3: this computer does not "
                                         "know the zone Mars/Olympus_Mons, so a change of the "
                                         "offset there is not foreseen."));
    // The window is back while FAR still holds its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.LastRunsAsked() == 1; }, 10000));
    EXPECT_FALSE(ToolTipOf(FarEntry()).contains(QStringLiteral("Last run")));
    service.Release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ToolTipOf(FarEntry()).contains(QStringLiteral("Last run")); }, 10000));
    EXPECT_TRUE(
        ToolTipOf(FarEntry())
            .endsWith(QStringLiteral("\nLast run: Thu 1 Jan 2026 03:00, Ended, exit status 3")))
        << ToolTipOf(FarEntry()).toStdString();

    // The clock was asked once for the session; a refresh asks the last
    // runs again, and a service that then has none leaves none shown.
    service.lastRuns.clear();
    ASSERT_TRUE(Run(CmdRefresh));
    TakeMessages();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.LastRunsAsked() == 2; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !ToolTipOf(FarEntry()).contains(QStringLiteral("Last run")); }, 10000));
}

} // namespace
