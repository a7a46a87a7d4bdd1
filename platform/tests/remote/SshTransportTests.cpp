// The transport through a real sshd on loopback: the test's own sshd with
// its own host key, authorised keys and port, stopped by its pid.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
#include "platform/scm/ServiceControl.h"
#include "platform/tests/support/TestProcess.h"
#include "platform/users/Users.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";

// The pid keeps test processes apart, the counter keeps names within one process apart, and the
// random part avoids accounts left by earlier runs. With a one-digit counter the name has at most
// 3 + 5 + 1 + 6 = 15 characters, well within what useradd takes.
std::string UniqueName() {
    static std::atomic<int> counter{0};
    std::random_device random;
    return "kvs" + std::to_string(::getpid() % 100000) + std::to_string(counter++) +
           std::to_string(random() % 1000000);
}

// Gives each test its own folder with keys, an sshd on loopback and a known hosts file, and maps
// FAR to BETA's root through that sshd. Tests then swap the known key or add an account to see
// what is refused.
class SshTransport : public RemoteFixture {
protected:
    void SetUp() override {
        // Checked before the base SetUp, so a skipped test has made nothing. m_alpha is then still
        // empty, which is how TearDown knows.
        if (::access(kSshd, X_OK) != 0) {
            GTEST_SKIP() << "fixture missing: sshd (openssh-server)";
        }
        RemoteFixture::SetUp();
        ::mkdir("/run/sshd", 0755);
        m_dir = remotetest::MakeTempFolder("kv-sshd");
        ASSERT_FALSE(m_dir.empty());
        std::filesystem::create_directories(m_dir + "/keys");
        // host_key is the sshd's own, client_key logs on, and other_host_key plays a host whose
        // key has changed. The kv-test comment ends up in each .pub line, and the test of
        // untrusted keys searches for it.
        for (const char* key : {"host_key", "client_key", "other_host_key"}) {
            ASSERT_EQ(remotetest::Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                       "kv-test", "-f", m_dir + "/" + key})
                          .exitStatus,
                      0);
        }
        // AuthorizedKeysFile below ends in keys/%u, and sshd puts the account's name for %u. A
        // copy of the public key under that name is thus all that an account needs to log on.
        std::filesystem::copy_file(m_dir + "/client_key.pub", m_dir + "/keys/root");
        // m_port gets its value from this call, so TrustHostKey and MapLine, which write it into
        // their lines, must come after. StrictModes is off because sshd would otherwise check
        // owner and mode of the key files and of the temporary folders above them.
        m_sshd = testsupport::StartLoopbackSshd(m_dir,
                                                "ListenAddress 127.0.0.1\n"
                                                "HostKey " +
                                                    m_dir + "/host_key\nPidFile " + m_dir +
                                                    "/sshd.pid\n"
                                                    "AuthorizedKeysFile " +
                                                    m_dir +
                                                    "/keys/%u\n"
                                                    "PubkeyAuthentication yes\n"
                                                    "PasswordAuthentication no\n"
                                                    "KbdInteractiveAuthentication no\n"
                                                    "PermitRootLogin prohibit-password\n"
                                                    "StrictModes no\n"
                                                    "UsePAM no\n"
                                                    "PrintMotd no\n",
                                                m_port);
        ASSERT_GT(m_sshd, 0) << remotetest::ReadFile(m_dir + "/sshd.log");
        TrustHostKey("host_key");
        AddSetting(m_alpha, "ssh_identity=" + m_dir + "/client_key");
        AddSetting(m_alpha, "ssh_known_hosts=" + m_dir + "/known_hosts");
        // Keeps the ssh configuration of the machine and of the account out of the test.
        AddSetting(m_alpha, "ssh_config=/dev/null");
        // The far side runs this build's platformctl on BETA's root, by full
        // path, so nothing in the account's shell start-up matters.
        AddToMap(MapLine("FAR", ""));
    }

    // Runs after a skipped or half-finished SetUp too, so the steps first check that there is
    // something to undo. The order matters: sessions close before their sshd stops, and both are
    // gone before userdel, which refuses an account that still has processes. The folder goes
    // after the sshd that uses it.
    void TearDown() override {
        CloseRemoteSessions();
        if (m_sshd > 0) {
            remotetest::Stop(m_sshd);
        }
        m_account.clear();
        if (!m_user.empty()) {
            remotetest::Run({"/usr/sbin/userdel", m_user});
        }
        if (!m_dir.empty()) {
            testsupport::RemoveTestFolder(m_dir);
        }
        if (!m_alpha.empty()) {
            RemoteFixture::TearDown();
        }
    }

    std::string MapLine(const std::string& name, const std::string& user) {
        return "computer " + name + " ssh 127.0.0.1 port=" + std::to_string(m_port) +
               (user.empty() ? "" : " user=" + user) +
               " bridge=" + remotetest::Program("platformctl") + " root=" + m_beta + "\n";
    }

    // Makes known_hosts hold `key` as the loopback sshd's host key.
    void TrustHostKey(const std::string& key) {
        // One key at a time: a line left from before would keep the earlier key trusted.
        std::filesystem::remove(m_dir + "/known_hosts");
        std::string line = remotetest::ReadFile(m_dir + "/" + key + ".pub");
        remotetest::WriteFile(m_dir + "/known_hosts",
                              "[127.0.0.1]:" + std::to_string(m_port) + " " + line);
    }

    // An account of this machine that may log on with the client key and is
    // no administrator.
    void MakeUser() {
        // Stored before useradd runs, so TearDown removes the account even if a later step here
        // fails.
        m_user = UniqueName();
        ASSERT_EQ(
            remotetest::Run({"/usr/sbin/useradd", "-M", "-N", "-s", "/bin/sh", m_user}).exitStatus,
            0);
        // A locked account may not log on at all; this one has no password.
        ASSERT_EQ(remotetest::Run({"/usr/sbin/usermod", "-p", "*", m_user}).exitStatus, 0);
        std::filesystem::copy_file(m_dir + "/client_key.pub", m_dir + "/keys/" + m_user);
        AddToMap(MapLine("FARUSER", m_user));
    }

    std::string m_dir;
    int m_port = 0;
    // 0 until the sshd has started; TearDown stops it only when this is above 0.
    pid_t m_sshd = 0;
    std::string m_user;
    std::string m_account;
};

TEST_F(SshTransport, TheRoundTripWorksOverSsh) {
    RegistryKey hive;
    ASSERT_EQ(RegistryKey::Connect(u"FAR", hive), Status::Success)
        << ToUtf8(LastRemoteError()) << remotetest::ReadFile(m_dir + "/sshd.log");
    RegistryKey key;
    ASSERT_EQ(hive.Create(u"SOFTWARE\\OverSsh", u"REG_SZ", key), Status::Success);
    // The zero and the 0xFF show that the bytes cross ssh unchanged: a path that treated them as
    // text could cut the value short at the 0 or alter the last byte.
    const std::vector<uint8_t> bytes = {9, 0, 8, 0xFF};
    ASSERT_EQ(key.SetValue(u"Blob", ValueType::Binary, bytes.data(), 4), Status::Success);
    // Made in the order b, A, c, so that finding A at index 0 below shows an order by name and not
    // by creation.
    for (const char16_t* name : {u"b", u"A", u"c"}) {
        RegistryKey sub;
        ASSERT_EQ(key.Create(name, u"REG_SZ", sub), Status::Success);
    }
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    // Written as Blob and asked for as blob: value names are matched without regard to case over
    // the bridge as well.
    ASSERT_EQ(key.QueryValue(u"blob", type, data), Status::Success);
    EXPECT_EQ(data, bytes);
    std::u16string name;
    ASSERT_EQ(key.EnumKey(0, name), Status::Success);
    EXPECT_EQ(name, u"A");
    // It is BETA's registry that changed.
    EXPECT_EQ(remotetest::Run({remotetest::Program("platformctl"), "--root", m_beta, "reg", "query",
                               "HKLM\\SOFTWARE\\OverSsh", "--value", "Blob"})
                  .out,
              "Blob\tREG_BINARY\t090008ff\n");

    std::u16string user;
    ASSERT_EQ(GetUserNameOn(u"\\\\FAR", user), Status::Success);
    EXPECT_EQ(user, u"root");
    std::vector<UserInfo10> users;
    uint32_t total = 0;
    uint32_t resume = 0;
    // The batch is large enough for the whole list, so one call ends in Success, not MoreData.
    ASSERT_EQ(EnumerateUsers(u"FAR", 10, FilterNormalAccount, 65536, users, total, resume),
              Status::Success);
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users[0].name, u"root");

    // The service manager needs BETA's daemon; the registry and user calls above did without it.
    StartDaemon(m_beta);
    ServiceHandle manager;
    ASSERT_EQ(OpenServiceManager(u"FAR", ManagerAllAccess, manager), Status::Success);
    ServiceHandle service;
    // This particular status shows that the manager on BETA looked for the name, since a failed
    // session would give another.
    EXPECT_EQ(OpenService(manager, u"nosuchservice", ServiceReadAccess, service),
              Status::ServiceDoesNotExist);
    // One ssh session carried all of it.
    EXPECT_EQ(remotetest::ChildrenNamed("ssh").size(), 1u);
}

TEST_F(SshTransport, AnImportIsOneTransactionThere) {
    // Takes the arguments by value because it puts the program and its root in front of them.
    const auto ctl = [](const std::string& root, std::vector<std::string> args) {
        args.insert(args.begin(), {remotetest::Program("platformctl"), "--root", root});
        return remotetest::Run(args);
    };
    // The exported text of the whole branch, so that one comparison shows whether anything under
    // it changed.
    const auto tree = [&] {
        return ctl(m_beta, {"reg", "export", "HKLM\\SOFTWARE\\Imported", "-", "--utf8"}).out;
    };
    ASSERT_EQ(ctl(m_beta, {"reg", "add", "SOFTWARE\\Imported\\Old", "--value", "v", "--data", "x"})
                  .exitStatus,
              0);
    const std::string file = m_dir + "/import.reg";
    // Runs on ALPHA's root with FAR as the computer, so the file is read here and its writes land
    // on BETA.
    const auto import = [&](const std::string& body) {
        std::filesystem::remove(file);
        remotetest::WriteFile(file, "Windows Registry Editor Version 5.00\r\n\r\n" + body);
        return ctl(m_alpha, {"--computer", "FAR", "reg", "import", file});
    };
    // Deletes one key, makes another and removes a value that isn't there. That last line must not
    // fail the import, although a DeleteValue of a missing name in a plain scope does fail its
    // commit.
    auto result = import("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported\\Old]\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported\\New]\r\n"
                         "@=\"default\"\r\n"
                         "\"n\"=dword:0000000a\r\n"
                         "\"missing\"=-\r\n");
    ASSERT_EQ(result.exitStatus, 0) << result.err << remotetest::ReadFile(m_dir + "/sshd.log");
    const std::string landed = tree();
    EXPECT_EQ(landed.find("Imported\\Old"), std::string::npos) << landed;
    EXPECT_NE(landed.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported\\New]\r\n@=\"default\"\r\n"
                          "\"n\"=dword:0000000a\r\n"),
              std::string::npos)
        << landed;
    // A write refused there after others were done takes them all back.
    RefuseValuesNamed(m_beta, "Refused");
    // The refused value comes last, when New has been deleted and Other made with First in it. The
    // tree must equal the earlier export, so New is back and Other is gone.
    result = import("[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported\\New]\r\n\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imported\\Other]\r\n"
                    "\"First\"=dword:00000001\r\n"
                    "\"Refused\"=\"no\"\r\n");
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("nothing was imported"), std::string::npos) << result.err;
    EXPECT_EQ(tree(), landed);
}

TEST_F(SshTransport, AHostKeyThatIsNotTrustedIsRefused) {
    struct Case {
        const char* what;
        const char* knownKey; // nullptr: an empty known hosts file
    } cases[] = {{"unknown", nullptr}, {"changed", "other_host_key"}};
    // The session is closed for each case because ssh checks the host key when it connects; an
    // open session would go on working with any file.
    for (const auto& c : cases) {
        CloseRemoteSessions();
        if (c.knownKey == nullptr) {
            std::filesystem::remove(m_dir + "/known_hosts");
            remotetest::WriteFile(m_dir + "/known_hosts", "");
        } else {
            // This .pub line carries the kv-test comment, so the check below expects that text in
            // the changed case and its absence in the unknown one.
            TrustHostKey(c.knownKey);
        }
        RegistryKey hive;
        EXPECT_EQ(RegistryKey::Connect(u"FAR", hive), Status::AccessDenied) << c.what;
        const std::string why = ToUtf8(LastRemoteError());
        EXPECT_NE(why.find("host key"), std::string::npos) << why;
        EXPECT_NE(why.find("FAR"), std::string::npos) << why;
        // Nothing was added to the file behind the user's back.
        EXPECT_EQ(remotetest::ReadFile(m_dir + "/known_hosts").find("kv-test") == std::string::npos,
                  c.knownKey == nullptr)
            << c.what;
    }
    // The right key again: the same computer is reached.
    CloseRemoteSessions();
    // Shows that the refusals came from the file's content alone and that a refused computer isn't
    // remembered as unreachable.
    TrustHostKey("host_key");
    RegistryKey hive;
    EXPECT_EQ(RegistryKey::Connect(u"FAR", hive), Status::Success) << ToUtf8(LastRemoteError());
}

TEST_F(SshTransport, AnAccountWithoutAdministratorRightsIsRefusedThere) {
    // An ASSERT inside MakeUser leaves just that helper, so the test must check for itself before
    // it goes on without an account.
    ASSERT_NO_FATAL_FAILURE(MakeUser());
    StartDaemon(m_beta);
    // BETA's registry database refuses an account outside its group.
    RegistryKey hive;
    EXPECT_EQ(RegistryKey::Connect(u"FARUSER", hive), Status::AccessDenied)
        << ToUtf8(LastRemoteError()) << remotetest::ReadFile(m_dir + "/sshd.log");
    std::u16string user;
    // The same account gets an answer here, so the logon over ssh works and the refusal above came
    // from BETA's registry.
    ASSERT_EQ(GetUserNameOn(u"FARUSER", user), Status::Success);
    EXPECT_EQ(user, FromUtf8(m_user));
    // BETA's manager lets it look, not act.
    ServiceHandle manager;
    EXPECT_EQ(OpenServiceManager(u"FARUSER", ManagerAllAccess, manager), Status::AccessDenied);
    ASSERT_EQ(OpenServiceManager(u"FARUSER", ManagerReadAccess, manager), Status::Success);
    ServiceConfig config;
    config.name = u"denied";
    config.binaryPath = FromUtf8(remotetest::Program("test_service"));
    ServiceHandle service;
    ServiceHandle admin;
    // A second manager handle, opened through FAR as root, makes the service that FARUSER then
    // tries to open.
    ASSERT_EQ(OpenServiceManager(u"FAR", ManagerAllAccess, admin), Status::Success);
    ASSERT_EQ(CreateService(admin, config, ServiceAllAccess, service), Status::Success);
    // Same service and same account, with just the access asked for changed: full access is
    // refused, and reading is granted on the next line.
    EXPECT_EQ(OpenService(manager, u"denied", ServiceAllAccess, service), Status::AccessDenied);
    ASSERT_EQ(OpenService(manager, u"denied", ServiceReadAccess, service), Status::Success);
    ServiceStatusRecord status;
    EXPECT_EQ(QueryServiceStatus(service, status), Status::Success);
    // The service was created but not started, so Stopped is its real state and shows that the
    // read handle works.
    EXPECT_EQ(status.currentState, ServiceStopped);
}

} // namespace
