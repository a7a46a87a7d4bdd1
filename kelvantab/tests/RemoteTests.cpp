// kelvantab --computer NAME: the schedule of another computer, through a
// local bridge to a second root and through a real sshd on loopback (the
// test's own sshd, host key and authorised keys, stopped by its pid).
#include "TabFixture.h"

#include "platform/common/Text.h"
#include "platform/process/Process.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "platform/sync/Sync.h"
#include "platform/tests/support/TestProcess.h"

#include <cctype>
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
        // A root of its own: below the work folder, which every account may
        // write, its settings would not be trusted.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kvtab-far-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_far = pattern;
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
        if (m_sshd > 0) {
            testsupport::Stop(m_sshd);
        }
        if (!m_user.empty())
            Shell("userdel " + m_user + " >/dev/null 2>&1");
        if (!m_far.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_far, ignored);
        }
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
        m_sshd = testsupport::StartLoopbackSshd(dir,
                                                "ListenAddress 127.0.0.1\nHostKey " + dir +
                                                    "/host_key\nPidFile " + dir +
                                                    "/sshd.pid\nAuthorizedKeysFile " + dir +
                                                    "/keys/%u\nPubkeyAuthentication yes\n"
                                                    "PasswordAuthentication no\n"
                                                    "KbdInteractiveAuthentication no\n"
                                                    "PermitRootLogin prohibit-password\n"
                                                    "StrictModes no\nUsePAM no\nPrintMotd no\n",
                                                m_port);
        ASSERT_GT(m_sshd, 0) << ReadText(dir + "/sshd.log");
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
        // A pid alone comes round again: the work folder's random part
        // makes the name this run's own.
        m_user = "kvtr" + std::filesystem::path(m_work).filename().string().substr(11);
        for (char& c : m_user) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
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

    std::string m_far;
    std::string m_sshDir;
    int m_port = 0;
    pid_t m_sshd = 0;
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
        GTEST_SKIP() << "fixture missing: sshd (openssh-server)";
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

} // namespace
