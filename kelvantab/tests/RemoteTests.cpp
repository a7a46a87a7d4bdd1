// kelvantab --computer NAME: the schedule of another computer, through a
// local bridge to a second root and through a real sshd on loopback (the
// test's own sshd, host key and authorised keys, stopped by its pid).
#include "TabFixture.h"

#include "kelvantab/Commands.h"
#include "kelvantab/Invocation.h"

#include "platform/common/Text.h"
#include "platform/process/Process.h"
#include "platform/remote/Remote.h"
#include "platform/remote/SessionPool.h"
#include "platform/root/Root.h"
#include "platform/sync/Sync.h"
#include "platform/tests/support/TestProcess.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Succeeded;

constexpr char Sshd[] = "/usr/sbin/sshd";

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

class KelvantabRemote : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        m_far = m_work + "/far";
        std::filesystem::create_directories(m_far);
        ASSERT_TRUE(Succeeded(platform::Root::Initialise(m_far, u"FARPC")));
        // The far computer with the service's keys, as its install leaves
        // them.
        for (const char* key : {"Entries", "Allow"}) {
            ASSERT_TRUE(Shell(Ctl() +
                              " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\" +
                              key + "'"));
        }
        WriteText(m_root + "/netmap", "computer BRIDGED local " + m_far + "\n");
    }
    void TearDown() override {
        platform::CloseRemoteSessions();
        if (m_sshd.processId > 0) {
            Shell("kill " + std::to_string(m_sshd.processId));
            int status = 0;
            platform::WaitForProcess(m_sshd, 5000, status);
        }
        if (!m_user.empty())
            Shell("userdel " + m_user + " >/dev/null 2>&1");
        TabFixture::TearDown();
    }

    std::string Ctl() const {
        return ShellQuoted(KV_BIN_DIR "/platformctl") + " --root " + ShellQuoted(m_far);
    }
    // What the far computer's registry holds for an account's entries.
    std::string FarEntries(const std::string& account) const {
        TabResult listed;
        const std::string out = m_work + "/far.out";
        Shell(Ctl() + " reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries\\" +
              account + "' > " + ShellQuoted(out) + " 2>&1");
        return ReadText(out);
    }

    // What the far computer's Allow list holds.
    std::string FarAllow() const {
        const std::string out = m_work + "/far-allow.out";
        Shell(Ctl() + " reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Allow' > " +
              ShellQuoted(out) + " 2>&1");
        return ReadText(out);
    }

    // A loopback sshd that lets root (and `m_user`, once made) log on with
    // the test's key, and FAR in the network map reaching the far root
    // through it.
    void StartSshd() {
        const std::string dir = m_work + "/ssh";
        std::filesystem::create_directories(dir + "/keys");
        ::mkdir("/run/sshd", 0755);
        for (const char* key : {"host_key", "client_key"}) {
            ASSERT_TRUE(Shell("ssh-keygen -q -t ed25519 -N '' -C kv-test -f " + dir + "/" + key));
        }
        std::filesystem::copy_file(dir + "/client_key.pub", dir + "/keys/root");
        m_port = testsupport::FreeLoopbackPort();
        WriteText(dir + "/sshd_config",
                  "Port " + std::to_string(m_port) + "\nListenAddress 127.0.0.1\nHostKey " + dir +
                      "/host_key\nPidFile " + dir + "/sshd.pid\nAuthorizedKeysFile " + dir +
                      "/keys/%u\nPubkeyAuthentication yes\n"
                      "PasswordAuthentication no\n"
                      "KbdInteractiveAuthentication no\n"
                      "PermitRootLogin prohibit-password\n"
                      "StrictModes no\nUsePAM no\nPrintMotd no\n");
        platform::StartupInfo startup;
        ASSERT_TRUE(Succeeded(platform::CreateProcess(
            platform::FromUtf8("exec " + std::string(Sshd) + " -D -e -f " + dir +
                               "/sshd_config 2>> " + dir + "/sshd.log"),
            nullptr, nullptr, false, platform::NormalPriorityClass, startup, m_sshd)));
        for (int i = 0; i < 500 && !testsupport::IsListeningOnLoopback(m_port); ++i)
            platform::Sleep(10);
        ASSERT_TRUE(testsupport::IsListeningOnLoopback(m_port)) << ReadText(dir + "/sshd.log");
        WriteText(dir + "/known_hosts",
                  "[127.0.0.1]:" + std::to_string(m_port) + " " + ReadText(dir + "/host_key.pub"));
        std::ofstream(m_root + "/platform.conf", std::ios::app)
            << "ssh_identity=" << dir << "/client_key\nssh_known_hosts=" << dir
            << "/known_hosts\nssh_config=/dev/null\n";
        std::ofstream(m_root + "/netmap", std::ios::app) << MapLine("FAR", "");
        m_sshDir = dir;
    }
    std::string MapLine(const std::string& name, const std::string& user) const {
        return "computer " + name + " ssh 127.0.0.1 port=" + std::to_string(m_port) +
               (user.empty() ? "" : " user=" + user) + " bridge=" + KV_BIN_DIR "/platformctl" +
               " root=" + m_far + "\n";
    }
    // An account of this machine that may log on over ssh and is no
    // administrator, reached as FARUSER.
    void MakeUser() {
        m_user = "kvtr" + std::to_string(::getpid() % 100000);
        ASSERT_TRUE(Shell("useradd -M -N -s /bin/sh " + m_user + " && usermod -p '*' " + m_user));
        std::filesystem::copy_file(m_sshDir + "/client_key.pub", m_sshDir + "/keys/" + m_user);
        std::ofstream(m_root + "/netmap", std::ios::app) << MapLine("FARUSER", m_user);
    }

    // Import, list and remove on `computer`, checked in the far registry.
    void ChangeTheFarSchedule(const std::string& computer) {
        TabResult imported = RunTab({"--computer", computer, "import", "root", "-", "--no-notify"},
                                    "*/5 * * * * far job\n0 0 13 * 5 far friday\n");
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_NE(FarEntries("root").find("\\Entries\\root\\3"), std::string::npos)
            << FarEntries("root");
        // This computer's schedule is untouched.
        EXPECT_FALSE(KeyExists(AccountPath(u"root")));

        TabResult listed = RunTab({"--computer", computer, "list", "root"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("# kelvantab entry=2,3 days=either\n0 0 13 * 5 far friday\n"),
                  std::string::npos)
            << listed.out;
        TabResult json = RunTab({"--computer", computer, "list", "root", "--json"});
        EXPECT_EQ(json.out.rfind("{\"computer\":\"" + computer + "\"", 0), 0u) << json.out;

        // A change told to a far service that is not running is a warning.
        TabResult removed = RunTab({"--computer", computer, "remove", "root", "1"});
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_NE(removed.err.find("the kelvand service on " + computer), std::string::npos)
            << removed.err;
        EXPECT_EQ(FarEntries("root").find("\\Entries\\root\\1\n"), std::string::npos);
    }

    // Runs kelvantab's command in this process, so that its session's
    // requests can be counted; the exit status, and the requests that
    // waited for a reply in `roundTrips`.
    int RunHere(std::vector<std::string> words, uint64_t& roundTrips) {
        platform::CloseRemoteSessions();
        words.insert(words.begin(), "kelvantab");
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        Invocation invocation;
        if (!invocation.Parse(static_cast<int>(words.size()), argv.data()))
            return -1;
        int status = -1;
        {
            platform::ScopedCallBound bound(platform::DeadlineBound(120000));
            status = invocation.command == "import" ? ImportCommand(invocation) : -1;
        }
        std::shared_ptr<platform::remote::RemoteSession> session;
        roundTrips = Succeeded(platform::remote::SessionPool::Instance().Get(
                         platform::FromUtf8(invocation.computer), session))
                         ? session->RoundTrips()
                         : 0;
        platform::CloseRemoteSessions();
        return status;
    }
    // How many entries the far registry holds for the account.
    size_t FarEntryCount(const std::string& account) const {
        const std::string listed = FarEntries(account);
        const std::string key = "\\Entries\\" + account + "\\";
        size_t count = 0;
        for (size_t at = listed.find(key); at != std::string::npos;
             at = listed.find(key, at + key.size()))
            ++count;
        return count;
    }

    std::string m_far;
    std::string m_sshDir;
    int m_port = 0;
    platform::ProcessInfo m_sshd;
    std::string m_user;
};

TEST_F(KelvantabRemote, AComputerThroughALocalBridge) {
    ChangeTheFarSchedule("BRIDGED");

    // A write the far store refuses after others were made takes all of
    // them back there: the far computer has no password key.
    const std::string before = FarEntries("root");
    const std::string allowBefore = FarAllow();
    std::vector<std::u16string> messages;
    EXPECT_EQ(ApplyRefusedHalfWay(u"BRIDGED", u"root", messages), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(u"has no password key"), std::u16string::npos)
        << platform::ToUtf8(messages[0]);
    EXPECT_EQ(FarEntries("root"), before);
    EXPECT_EQ(FarAllow(), allowBefore);

    // A computer that cannot be reached is named with the reason.
    std::ofstream(m_root + "/netmap", std::ios::app)
        << "computer GONE local " << m_work << "/none\n";
    TabResult gone = RunTab({"--computer", "GONE", "list"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err.rfind("kelvantab: GONE: ", 0), 0u) << gone.err;
}

TEST_F(KelvantabRemote, AComputerThroughSshdOnLoopbackAndANonAdministratorRefused) {
    if (::access(Sshd, X_OK) != 0)
        GTEST_SKIP() << "no sshd on this machine";
    StartSshd();
    ChangeTheFarSchedule("FAR");

    // Logged on as an account that is no administrator there: refused,
    // and the far schedule stays as it was.
    MakeUser();
    const std::string before = FarEntries("root");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--computer", "FARUSER", "list"},
             {"--computer", "FARUSER", "import", "root", "-", "--replace"}}) {
        TabResult refused = RunTab(arguments, "");
        EXPECT_EQ(refused.status, 1) << refused.err;
        EXPECT_NE(refused.err.find("kelvantab: "), std::string::npos);
    }
    EXPECT_EQ(FarEntries("root"), before);
}

// Imports larger than one request of the bridge carries land whole, in a
// number of requests that does not grow with the entries but with the
// writes, 4,096 to a request; once more with --replace, nothing changes
// and only the reads are made.
TEST_F(KelvantabRemote, LargeImportsLandWholeInAFewRequests) {
    for (size_t lines : {1000u, 10000u}) {
        std::string text;
        for (size_t i = 0; i < lines; ++i)
            text += std::to_string(i % 60) + " " + std::to_string(i / 60 % 24) + " * * * job " +
                    std::to_string(i) + "\n";
        const std::string file = File("import-" + std::to_string(lines), text);
        for (const char* mode : {"", "--replace"}) {
            SCOPED_TRACE(std::to_string(lines) + " lines " + mode);
            std::vector<std::string> words = {"--computer", "BRIDGED", "import", "root", file,
                                              "--no-notify"};
            if (*mode != '\0')
                words.push_back(mode);
            uint64_t roundTrips = 0;
            ASSERT_EQ(RunHere(words, roundTrips), 0);
            EXPECT_EQ(FarEntryCount("root"), lines);
            // About 16 writes an entry, 4,096 to a request; the reads
            // before them a dozen or so, whatever the size.
            const uint64_t writeRequests = (lines * 16 + 4095) / 4096;
            EXPECT_LE(roundTrips, 16 + writeRequests) << roundTrips << " round trips";
            std::printf("%zu lines%s: %llu round trips\n", lines, mode,
                        static_cast<unsigned long long>(roundTrips));
        }
        // The next size starts from an empty schedule.
        Shell(Ctl() + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries\\root' >/dev/null 2>&1");
        Shell(Ctl() + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries' --value root >/dev/null 2>&1");
    }
}

} // namespace
