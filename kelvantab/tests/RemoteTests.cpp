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

#include <cctype>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Succeeded;

constexpr char Sshd[] = "/usr/sbin/sshd";

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The processes below `root` (children, theirs, ...) with their names.
std::vector<std::pair<pid_t, std::string>> Descendants(pid_t root) {
    std::map<pid_t, std::pair<pid_t, std::string>> all; // pid: parent, name
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return {};
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        // A process may end while it is read: plain reads, no stream.
        std::string stat;
        const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n > 0)
            stat.assign(buffer, static_cast<size_t>(n));
        const size_t open = stat.find('(');
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        all[pid] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    ::closedir(proc);
    std::vector<std::pair<pid_t, std::string>> below;
    std::vector<pid_t> frontier = {root};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
        frontier.pop_back();
        for (const auto& [pid, info] : all) {
            if (info.first == parent) {
                below.push_back({pid, info.second});
                frontier.push_back(pid);
            }
        }
    }
    return below;
}

// `count` crontab lines whose commands start with `word`.
std::string Lines(size_t count, const std::string& word) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::to_string(i % 60) + " " + std::to_string(i / 60 % 24) + " * * * " + word +
                " " + std::to_string(i) + "\n";
    return text;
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
        StopSharedConnections();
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
            << "/known_hosts\nssh_config=/dev/null\nssh_control_path=" << dir << "/cm-%C\n";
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
    // How many of the far account's entries run a command starting with
    // `word`.
    size_t FarCommands(const std::string& account, const std::string& word) const {
        const std::string out = m_work + "/far-export.out";
        Shell(Ctl() + " reg export 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries\\" +
              account + "' - --utf8 > " + ShellQuoted(out) + " 2>/dev/null");
        const std::string listed = ReadText(out);
        size_t count = 0;
        const std::string value = "\"CmdString\"=\"" + word + " ";
        for (size_t at = listed.find(value); at != std::string::npos;
             at = listed.find(value, at + 1))
            ++count;
        return count;
    }
    // Ends what a test's ssh left: the shared connection's master.
    void StopSharedConnections() {
        if (!m_sshDir.empty())
            Shell("for s in " + m_sshDir + "/cm-*; do [ -S \"$s\" ] && ssh -o ControlPath=\"$s\" "
                  "-O exit x >/dev/null 2>&1; done; true");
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
        const std::string empty = File("import-nothing", "");
        for (const char* mode : {"", "--replace"}) {
            SCOPED_TRACE(std::to_string(lines) + " lines " + mode);
            std::vector<std::string> words = {"--computer", "BRIDGED", "import", "root", file,
                                              "--no-notify"};
            if (*mode != '\0')
                words.push_back(mode);
            // What reading the target costs on this machine (one account
            // of it for each of the machine's users): an import of nothing.
            uint64_t reads = 0;
            ASSERT_EQ(RunHere({"--computer", "BRIDGED", "import", "root", empty, "--no-notify"},
                              reads),
                      0);
            uint64_t roundTrips = 0;
            ASSERT_EQ(RunHere(words, roundTrips), 0);
            EXPECT_EQ(FarEntryCount("root"), lines);
            // About 16 writes an entry, 4,096 to a request; no read per
            // entry beyond the target's (the margin: accounts that other
            // runs on the machine add meanwhile, some 30 a request).
            const uint64_t writeRequests = (lines * 16 + 4095) / 4096;
            EXPECT_LE(roundTrips, reads + 16 + writeRequests)
                << roundTrips << " round trips, " << reads << " to read the target";
            std::printf("%zu lines%s: %llu round trips (%llu to read the target)\n", lines, mode,
                        static_cast<unsigned long long>(roundTrips),
                        static_cast<unsigned long long>(reads));
        }
        // The next size starts from an empty schedule.
        Shell(Ctl() + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries\\root' >/dev/null 2>&1");
        Shell(Ctl() + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries' --value root >/dev/null 2>&1");
    }
}

// What stands between this computer and the far one is what the message
// says: a changed host key, a refused connection, a silent bridge, a
// commit whose answer was lost; never that we are no administrator there.
TEST_F(KelvantabRemote, TheMessageSaysWhatHappenedOnTheWay) {
    if (::access(Sshd, X_OK) != 0)
        GTEST_SKIP() << "no sshd on this machine";
    StartSshd();
    const std::string knownHosts = m_sshDir + "/known_hosts";
    const std::string good = ReadText(knownHosts);
    ASSERT_TRUE(Shell("ssh-keygen -q -t ed25519 -N '' -C other -f " + m_sshDir + "/other_key"));
    WriteText(knownHosts,
              "[127.0.0.1]:" + std::to_string(m_port) + " " + ReadText(m_sshDir + "/other_key.pub"));
    const std::vector<std::vector<std::string>> commands = {
        {"history"}, {"running"}, {"run", "root", "1"}, {"list"}};
    for (const auto& words : commands) {
        std::vector<std::string> arguments = {"--computer", "FAR"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const TabResult refused = RunTab(arguments);
        EXPECT_EQ(refused.status, 1) << words[0];
        EXPECT_NE(refused.err.find("host key is unknown or has changed"), std::string::npos)
            << words[0] << ": " << refused.err;
        EXPECT_EQ(refused.err.find("not an administrator"), std::string::npos)
            << words[0] << ": " << refused.err;
        EXPECT_EQ(refused.err.find("must be a member"), std::string::npos) << refused.err;
    }
    WriteText(knownHosts, good);

    // Trusted again, the computer answers, and the commands after the first
    // share its connection.
    ASSERT_EQ(RunTab({"--computer", "FAR", "list"}).status, 0);
    bool shared = false;
    for (const auto& entry : std::filesystem::directory_iterator(m_sshDir))
        shared = shared || (entry.path().filename().string().rfind("cm-", 0) == 0 &&
                            entry.is_socket());
    EXPECT_TRUE(shared) << "no shared connection in " << m_sshDir;
    EXPECT_EQ(RunTab({"--computer", "FAR", "list"}).status, 0);

    // Nothing listens where the network map points: ssh's own reason.
    const int closedPort = testsupport::FreeLoopbackPort();
    std::ofstream(m_root + "/netmap", std::ios::app)
        << "computer DOWN ssh 127.0.0.1 port=" << closedPort << " bridge=" KV_BIN_DIR
        << "/platformctl root=" << m_far << "\n";
    for (const auto& words : commands) {
        std::vector<std::string> arguments = {"--computer", "DOWN"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const TabResult refused = RunTab(arguments);
        EXPECT_EQ(refused.status, 1) << words[0];
        EXPECT_NE(refused.err.find("Connection refused"), std::string::npos)
            << words[0] << ": " << refused.err;
        EXPECT_EQ(refused.err.find("not an administrator"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.find("must be a member"), std::string::npos) << refused.err;
    }
}

// A far side that greets and then says nothing costs the command's one
// deadline, once; a commit whose answer is lost says that the outcome is
// unknown, and whether the same command may run again, while the far
// registry holds all of it.
TEST_F(KelvantabRemote, ASilentBridgeAndALostCommitAnswer) {
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "ssh_program=" KV_BIN_DIR "/fake_bridge\n";
    std::ofstream(m_root + "/netmap", std::ios::app)
        << "computer SILENT ssh far.example bridge=" KV_BIN_DIR "/platformctl root=" << m_far
        << "\n";
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"list"}, {"add", "root", "* * * * *", "job"}}) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> arguments = {"--computer", "SILENT", "--timeout", "2"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        const TabResult silent = RunTab(arguments, "", "FAKE_BRIDGE_MODE=silent");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(silent.status, 1) << words[0];
        EXPECT_NE(silent.err.find("no answer from the bridge of SILENT within 2 s"),
                  std::string::npos)
            << words[0] << ": " << silent.err;
        EXPECT_EQ(silent.err.find("has not been installed"), std::string::npos) << silent.err;
        EXPECT_EQ(silent.err.find("Administrators"), std::string::npos) << silent.err;
        // One deadline, not one per question (the margin is the machine's).
        EXPECT_LT(seconds, 8.0) << words[0];
    }

    for (size_t lines : {3u, 1000u}) {
        SCOPED_TRACE(std::to_string(lines) + " lines");
        for (const char* mode : {"--replace", ""}) {
            const std::string file = File("lost-" + std::to_string(lines), Lines(lines, "lost"));
            std::vector<std::string> arguments = {"--computer", "SILENT", "import", "root", file,
                                                  "--no-notify"};
            if (*mode != '\0')
                arguments.push_back(mode);
            const TabResult lost = RunTab(arguments, "", "FAKE_BRIDGE_MODE=lose-commit");
            EXPECT_EQ(lost.status, 1) << lost.err;
            const std::string unknown = "the outcome on SILENT is unknown: the connection was "
                                        "lost after the change was sent; ";
            EXPECT_NE(lost.err.find(unknown + (*mode != '\0'
                                                   ? "running the same command again is safe"
                                                   : "look at the schedule of SILENT")),
                      std::string::npos)
                << lost.err;
            EXPECT_EQ(lost.err.find("could not be written"), std::string::npos) << lost.err;
            // With --replace the schedule is the file's; without it, added.
            EXPECT_EQ(FarCommands("root", "lost"), *mode != '\0' ? lines : 2 * lines);
        }
        Shell(Ctl() + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries\\root' >/dev/null 2>&1");
        Shell(Ctl() + " reg delete 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries' --value root >/dev/null 2>&1");
    }
}

// An import killed at any moment through ssh, sshd or the far bridge: the
// far schedule is the old one or the new one, never a mix, and the message
// says which (done, failed, or unknown).
TEST_F(KelvantabRemote, AnImportKilledOnTheWayLandsWholeOrNotAtAll) {
    if (::access(Sshd, X_OK) != 0)
        GTEST_SKIP() << "no sshd on this machine";
    StartSshd();
    constexpr size_t kLines = 2000; // some 32,000 writes: several requests
    const std::string oldFile = File("old", Lines(kLines, "old"));
    const std::string newFile = File("new", Lines(kLines, "new"));
    auto import = [&](const std::string& file) {
        return RunTab({"--computer", "FAR", "import", "root", file, "--replace", "--no-notify"});
    };
    ASSERT_EQ(import(oldFile).status, 0);
    struct Victim {
        const char* what;
        bool belowSshd; // else below kelvantab
        const char* name;
    } victims[] = {{"ssh", false, "ssh"}, {"sshd", true, "sshd"}, {"the bridge", true, "platformctl"}};
    int landed = 0;
    int kept = 0;
    for (const Victim& victim : victims) {
        for (int delayMs : {0, 40, 120, 250}) {
            SCOPED_TRACE(std::string(victim.what) + " after " + std::to_string(delayMs) + " ms");
            const std::string out = m_work + "/killed.err";
            const pid_t tab = ::fork();
            if (tab == 0) {
                const std::string command = "exec " + ShellQuoted(KV_BIN_DIR "/kelvantab") +
                                            " --computer FAR import root " + ShellQuoted(newFile) +
                                            " --replace --no-notify > /dev/null 2> " +
                                            ShellQuoted(out);
                ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
                ::_exit(127);
            }
            ASSERT_GT(tab, 0);
            // The victim once it is there, then the kill at a moment of the
            // import's.
            pid_t target = 0;
            for (int i = 0; i < 1000 && target == 0; ++i) {
                for (const auto& [pid, name] : Descendants(victim.belowSshd ? m_sshd : tab))
                    if (name == victim.name)
                        target = pid;
                if (target == 0)
                    platform::Sleep(5);
            }
            int status = 0;
            if (target != 0) {
                platform::Sleep(static_cast<uint32_t>(delayMs));
                ::kill(target, SIGKILL);
            }
            ASSERT_EQ(::waitpid(tab, &status, 0), tab);
            const std::string said = ReadText(out);
            const size_t olds = FarCommands("root", "old");
            const size_t news = FarCommands("root", "new");
            EXPECT_TRUE((olds == kLines && news == 0) || (olds == 0 && news == kLines))
                << olds << " old and " << news << " new entries; " << said;
            const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (done)
                EXPECT_EQ(news, kLines) << said;
            else if (said.find("the outcome on FAR is unknown") == std::string::npos)
                EXPECT_EQ(olds, kLines) << said;
            if (news == kLines) {
                ++landed;
                ASSERT_EQ(import(oldFile).status, 0);
            } else {
                ++kept;
            }
        }
    }
    std::printf("killed imports: %d landed whole, %d left the old schedule\n", landed, kept);
}

} // namespace
