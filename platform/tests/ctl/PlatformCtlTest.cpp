/*
 * Drives the built platformctl from outside, as a user at a shell would, and checks exit status,
 * standard output, standard error and what is left on disk. Each test gets its own root folder,
 * and commands reach it through Ctl, which adds --root and hands over to RunCtl. Most tests call
 * Init first; the others need an untouched folder or make roots of their own. Several tests switch
 * users, change owners or expect files owned by uid 0, so they depend on running as root.
 */
#include "platform/tests/ctl/CtlRunner.h"
#include "platform/tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>

namespace {

// A fresh, uninitialised root folder per test; platformctl gets it by --root.
class PlatformCtlTest : public ::testing::Test {
protected:
    PlatformCtlTest() { m_root = testsupport::MakeTestFolder("kv-ctl"); }
    // Whatever a test makes lies below m_root, so this one removal clears it, after failed
    // assertions too.
    ~PlatformCtlTest() override {
        testsupport::RemoveTestFolder(m_root);
    }
    // Puts --root in front, so {"path", "C:\\x"} runs as --root <m_root> path C:\x. With the
    // default uid the command runs as the user running the tests; any other uid also replaces the
    // supplementary groups with the given list.
    CtlResult Ctl(std::vector<std::string> args, uid_t uid = static_cast<uid_t>(-1),
                  const std::vector<gid_t>& groups = {}) {
        args.insert(args.begin(), {"--root", m_root});
        return RunCtl(args, uid, groups);
    }
    // The name TESTBOX matters: the --computer cases expect it to mean this computer.
    void Init() { ASSERT_EQ(Ctl({"init", "--computer", "TESTBOX"}).exitCode, 0); }

    std::string m_root;
};

// One step of a session with platformctl: arguments, exit status, and the
// exact standard output (null: not checked). A failing step must say why on
// standard error in one line; a successful one says nothing there.
struct Step {
    std::vector<std::string> args;
    int exitCode;
    const char* out;
};

// Runs the steps in order against one root, so a step may rely on what earlier ones left. The
// command comes in as a callback because the fixture's Ctl is protected and out of reach for a
// free function.
void RunSteps(PlatformCtlTest& test, const std::vector<Step>& steps,
              const std::function<CtlResult(std::vector<std::string>)>& ctl) {
    for (const auto& step : steps) {
        std::string label;
        for (const auto& a : step.args) {
            label += "[" + a + "] ";
        }
        // The arguments are put in brackets so that an empty one shows up in a failure, as in
        // [--value] [].
        SCOPED_TRACE(label);
        const CtlResult result = ctl(step.args);
        // EXPECT rather than ASSERT: a failed step is reported and the session goes on.
        EXPECT_EQ(result.exitCode, step.exitCode) << result.err;
        if (step.out != nullptr) {
            EXPECT_EQ(result.out, step.out);
        }
        if (step.exitCode == 0) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_FALSE(result.err.empty());
            // Position 0 means the message starts with the program's name, so nothing may be
            // printed before it.
            EXPECT_EQ(result.err.find("platformctl"), 0u) << result.err;
        }
    }
}

// What a query of the session's key prints: values in the order they were added, then subkeys by
// full path, sorted without regard to case. The subkeys are created as b, C, A and come out as A,
// b, C; plain byte order would put C before b. The value with an empty name starts its line with
// the tab.
const char* const kSubOutput = "Text\tREG_SZ\thello world\n"
                               "Exp\tREG_EXPAND_SZ\t%SystemRoot%\\x\n"
                               "Num\tREG_DWORD\t0xffffffff\n"
                               "Hex\tREG_DWORD\t0x1a\n"
                               "Bin\tREG_BINARY\t00ff7f\n"
                               "Empty\tREG_BINARY\t\n"
                               "\tREG_SZ\tdefault\n"
                               "SOFTWARE\\Kv\\Sub\\A\n"
                               "SOFTWARE\\Kv\\Sub\\b\n"
                               "SOFTWARE\\Kv\\Sub\\C\n";

// One long session in which order matters. Exit status 0 is success, 1 a key or value that is not
// there, 2 a command line that was not accepted. kSubOutput is expected before and after the block
// of bad input, which shows that none of the refused commands changed the key.
TEST_F(PlatformCtlTest, ASessionOfInitRegAndPath) {
    // Adding key\a after key\A succeeds but makes no second subkey, and the first spelling stays.
    // Deleting software\kv near the end takes this key along with its parent, after which SOFTWARE
    // lists nothing.
    const std::string key = "SOFTWARE\\Kv\\Sub";
    // Read after each of the two init steps: the second one names OTHER, succeeds, and must leave
    // TESTBOX in place. The value's name is found in any case but printed as stored.
    const std::string nameKey = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
    // Numbers are accepted in decimal or hex and printed in hex: 4294967295 comes back as
    // 0xffffffff, and 4294967296 is refused as one too large for 32 bits. In the REG_MULTI_SZ
    // steps, \\0 is a typed backslash and zero that separates texts, so A\0\0B holds an empty text
    // in the middle and A\0 one at the end; both are refused, while wholly empty data is an empty
    // list.
    const std::vector<Step> steps = {
        {{"init", "--computer", "TESTBOX"}, 0, ""},
        {{"reg", "query", nameKey, "--value", "ComputerName"},
         0,
         "ComputerName\tREG_SZ\tTESTBOX\n"},
        {{"init", "--computer", "OTHER"}, 0, ""},
        {{"reg", "query", nameKey, "--value", "computername"},
         0,
         "ComputerName\tREG_SZ\tTESTBOX\n"},
        {{"reg", "query", "SYSTEM\\CurrentControlSet\\Services\\EventLog"},
         0,
         "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\n"},

        {{"reg", "add", key, "--value", "Text", "--type", "REG_SZ", "--data", "hello world"},
         0,
         ""},
        {{"reg", "add", key, "--value", "Exp", "--type", "REG_EXPAND_SZ", "--data",
          "%SystemRoot%\\x"},
         0,
         ""},
        {{"reg", "add", key, "--value", "Num", "--type", "REG_DWORD", "--data", "4294967295"},
         0,
         ""},
        {{"reg", "add", key, "--value", "Hex", "--type", "reg_dword", "--data", "0x1A"}, 0, ""},
        {{"reg", "add", key, "--value", "Bin", "--type", "REG_BINARY", "--data", "00FF7f"}, 0, ""},
        {{"reg", "add", key, "--value", "Empty", "--type", "REG_BINARY", "--data", ""}, 0, ""},
        {{"reg", "add", key, "--value", "", "--data", "default"}, 0, ""},
        {{"reg", "add", key + "\\b"}, 0, ""},
        {{"reg", "add", key + "\\C"}, 0, ""},
        {{"reg", "add", key + "\\A"}, 0, ""},
        {{"reg", "add", key + "\\a"}, 0, ""},
        {{"reg", "query", key}, 0, kSubOutput},
        {{"reg", "query", key, "--value", "num"}, 0, "Num\tREG_DWORD\t0xffffffff\n"},
        {{"reg", "query", key, "--value", ""}, 0, "\tREG_SZ\tdefault\n"},
        {{"reg", "query", "HKEY_LOCAL_MACHINE\\" + key, "--value", "Bin"},
         0,
         "Bin\tREG_BINARY\t00ff7f\n"},

        // Bad input changes nothing and is a usage error.
        {{"reg", "add", key, "--value", "X", "--type", "REG_QWORD", "--data", "1"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_DWORD", "--data", "-1"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_DWORD", "--data", "4294967296"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_DWORD", "--data", "0x"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_DWORD", "--data", "12abc"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_DWORD", "--data", "0x100000000"},
         2,
         ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_BINARY", "--data", "0g"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_BINARY", "--data", "abc"}, 2, ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_BINARY", "--data", "00 ff"}, 2, ""},
        {{"reg", "add", "", "--value", "X"}, 2, ""},
        {{"reg", "add", "\\SOFTWARE\\Kv\\New"}, 2, ""},
        {{"reg", "add", "SOFTWARE\\\\Kv\\New"}, 2, ""},
        {{"reg", "add", "SOFTWARE\\Kv\\New\\"}, 2, ""},
        {{"reg", "add", "SOFTWARE\\Kv\\New\tTab"}, 2, ""},
        {{"reg", "add", "SOFTWARE\\" + std::string(256, 'k')}, 2, ""},
        {{"reg", "add", key, "--value"}, 2, ""},
        {{"reg", "add", key, "--type", "REG_SZ"}, 2, ""},
        {{"reg", "add", key, "--bogus", "1"}, 2, ""},
        {{"reg", "query", key, "--value", "a", "--value", "b"}, 2, ""},
        {{"reg", "query", key, "--value", "Text", "--data", "x"}, 2, ""},
        {{"reg", "frobnicate", key}, 2, ""},
        // Another root key is bad input, never a key of that name below HKLM.
        {{"reg", "add", "HKEY_CURRENT_USER\\x"}, 2, ""},
        {{"reg", "add", "hkcu\\x"}, 2, ""},
        {{"reg", "add", "HKEY_USERS\\x", "--value", "V", "--data", "d"}, 2, ""},
        {{"reg", "add", "HKEY_CLASSES_ROOT"}, 2, ""},
        {{"reg", "query", "HKU\\.DEFAULT"}, 2, ""},
        {{"reg", "delete", "HKEY_CURRENT_CONFIG\\System"}, 2, ""},
        {{"reg", "add", "HKLM"}, 2, ""},
        {{"reg", "delete", "HKEY_LOCAL_MACHINE"}, 2, ""},
        {{"reg", "add", "hklm\\SOFTWARE\\Kv\\Sub\\b"}, 0, ""},
        {{"reg", "query", "HKEY_CURRENT_USER"}, 2, ""},
        {{"reg", "query", "HKLM\\HKEY_CURRENT_USER"}, 1, ""},
        {{"reg", "query", "HKLM\\HKEY_USERS"}, 1, ""},
        {{"reg", "query"}, 2, ""},
        {{"reg"}, 2, ""},
        {{"reg", "query", key}, 0, kSubOutput},

        // A list of texts: each its own, none empty.
        {{"reg", "add", key, "--value", "Env", "--type", "REG_MULTI_SZ", "--data",
          "A=1\\0PATH=/bin:/usr/bin\\0B= x "},
         0,
         ""},
        {{"reg", "query", key, "--value", "Env"},
         0,
         "Env\tREG_MULTI_SZ\tA=1\\0PATH=/bin:/usr/bin\\0B= x \n"},
        {{"reg", "add", key, "--value", "None", "--type", "REG_MULTI_SZ", "--data", ""}, 0, ""},
        {{"reg", "query", key, "--value", "None"}, 0, "None\tREG_MULTI_SZ\t\n"},
        {{"reg", "add", key, "--value", "X", "--type", "REG_MULTI_SZ", "--data", "A\\0\\0B"},
         2,
         ""},
        {{"reg", "add", key, "--value", "X", "--type", "REG_MULTI_SZ", "--data", "A\\0"}, 2, ""},
        {{"reg", "delete", key, "--value", "Env"}, 0, ""},
        {{"reg", "delete", key, "--value", "None"}, 0, ""},

        {{"reg", "query", "SOFTWARE\\Missing"}, 1, ""},
        {{"reg", "query", key, "--value", "Missing"}, 1, ""},
        {{"reg", "delete", key, "--value", "Missing"}, 1, ""},
        {{"reg", "delete", "SOFTWARE\\Missing"}, 1, ""},
        {{"reg", "delete", key, "--value", "TEXT"}, 0, ""},
        {{"reg", "query", key, "--value", "Text"}, 1, ""},
        {{"reg", "delete", "software\\kv"}, 0, ""},
        {{"reg", "query", key}, 1, ""},
        {{"reg", "query", "SOFTWARE"}, 0, ""},

        {{"path", "C:\\WINNT\\System32"}, 0, nullptr},
        {{"path", "C:\\..\\etc"}, 2, ""},
        {{"path", "\\\\server\\share"}, 2, ""},
        {{"path"}, 2, ""},
        {{"init", "--bogus"}, 2, ""},
    };
    // The lambda is written inside the test, a subclass of the fixture, and so may call the
    // protected Ctl.
    RunSteps(*this, steps, [this](std::vector<std::string> args) { return Ctl(std::move(args)); });
}

TEST_F(PlatformCtlTest, PathPrintsTheLinuxPath) {
    Init();
    // The mixed-case folders have to exist, because the second case asks for c:\winnt\SYSTEM32 and
    // must get the spelling found on disk. kelvand2.exe does not exist there and is printed as
    // typed, as is data on drive D.
    std::filesystem::create_directories(m_root + "/drives/c/WINNT/System32");
    const std::pair<const char*, std::string> cases[] = {
        {"C:\\WINNT\\System32", m_root + "/drives/c/WINNT/System32\n"},
        {"c:\\winnt\\SYSTEM32\\kelvand2.exe", m_root + "/drives/c/WINNT/System32/kelvand2.exe\n"},
        {"%SystemRoot%\\System32\\x.exe", m_root + "/drives/c/WINNT/System32/x.exe\n"},
        {"D:\\data", m_root + "/drives/d/data\n"},
    };
    for (const auto& [windowsPath, linuxPath] : cases) {
        const CtlResult result = Ctl({"path", windowsPath});
        EXPECT_EQ(result.exitCode, 0) << windowsPath << result.err;
        EXPECT_EQ(result.out, linuxPath);
    }
}

TEST_F(PlatformCtlTest, TheComputerOptionGoesThroughConnect) {
    Init();
    // The computer's own name counts in any case and with leading backslashes, and a single dot
    // means this computer too. ELSEWHERE is the one name that must fail.
    const std::pair<std::string, int> cases[] = {
        {"TESTBOX", 0}, {"testbox", 0}, {"\\\\TestBox", 0}, {".", 0}, {"ELSEWHERE", 1},
    };
    for (const auto& [computer, exitCode] : cases) {
        const CtlResult result = Ctl({"--computer", computer, "reg", "query", "SOFTWARE"});
        EXPECT_EQ(result.exitCode, exitCode) << computer << result.err;
        if (exitCode != 0) {
            EXPECT_NE(result.err.find("ELSEWHERE"), std::string::npos) << result.err;
        }
    }
    EXPECT_NE(Ctl({"--computer", "ELSEWHERE", "reg", "add", "SOFTWARE\\X"}).exitCode, 0);
    // Exit status 1 says the key is missing here: the add meant for ELSEWHERE must not have landed
    // in the local registry.
    EXPECT_EQ(Ctl({"reg", "query", "SOFTWARE\\X"}).exitCode, 1);
}

TEST_F(PlatformCtlTest, ADamagedDatabaseIsReportedAndLeftAlone) {
    Init();
    const std::string file = m_root + "/registry.db";
    const std::string garbage(16384, 'Q');
    // Replaces the whole database with 16384 letters Q, so not even the file header is SQLite's.
    // The temporary stream closes at once, before the first command runs.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << garbage;
    // Reading, writing, deleting and init each have to report the damage. init is in the list
    // because it must not answer by making a new database over the old one.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"reg", "query", "SOFTWARE"},
             {"reg", "add", "SOFTWARE\\X", "--value", "V", "--data", "x"},
             {"reg", "delete", "SOFTWARE"},
             {"init"}}) {
        const CtlResult result = Ctl(args);
        EXPECT_NE(result.exitCode, 0) << args[0];
        EXPECT_NE(result.err.find("corrupt"), std::string::npos) << result.err;
        // Exactly one newline: the failure is told once, in a single line.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Compared byte for byte, so a repair, a truncation or a fresh header would show.
    EXPECT_EQ(content.str(), garbage);
}

TEST_F(PlatformCtlTest, AnUninitialisedRootHasNoRegistry) {
    const CtlResult result = Ctl({"reg", "query", "SOFTWARE"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.err.empty());
    // Asking must not create the database as a side effect; that is left to init.
    EXPECT_FALSE(std::filesystem::exists(m_root + "/registry.db"));
}

TEST_F(PlatformCtlTest, OtherUsersAreDenied) {
    Init();
    // Others may enter the root with this mode, so the refusal comes from the registry and not
    // from a folder they cannot pass.
    ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
    // No groups are given, so the child runs with an empty supplementary list and the group
    // numbered 65534.
    const CtlResult result = Ctl({"reg", "query", "SOFTWARE"}, 65534);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Access is denied"), std::string::npos) << result.err;
}

TEST_F(PlatformCtlTest, AdministratorsGroupMembersCanReadAndWrite) {
    const group* sudo = getgrnam("sudo");
    if (sudo == nullptr) {
        GTEST_SKIP() << "no sudo group on this machine";
    }
    Init();
    // RunCtl sets the primary group to the uid's own number, so sudo reaches the child as a
    // supplementary group and access has to be granted through that.
    const std::vector<gid_t> admins = {sudo->gr_gid};
    // Two different members one after the other: each connection that finds
    // no other creates the -wal and -shm files, which the next must open.
    for (uid_t uid : {65534u, 65533u}) {
        SCOPED_TRACE(uid);
        // Each member adds a value named after its uid, so the final query shows whose write
        // landed.
        const CtlResult add =
            Ctl({"reg", "add", "SOFTWARE\\ByAdmin", "--value", std::to_string(uid), "--data", "x"},
                uid, admins);
        EXPECT_EQ(add.exitCode, 0) << add.err;
        const CtlResult query = Ctl({"reg", "query", "SOFTWARE\\ByAdmin"}, uid, admins);
        EXPECT_EQ(query.exitCode, 0) << query.err;
    }
    const CtlResult result = Ctl({"reg", "query", "SOFTWARE\\ByAdmin"});
    // Read back as the user running the tests: both values are there, in the order they were
    // written.
    EXPECT_EQ(result.out, "65534\tREG_SZ\tx\n65533\tREG_SZ\tx\n");
}

TEST_F(PlatformCtlTest, ParallelWritersAllLand) {
    Init();
    constexpr int kRounds = 10;
    constexpr int kWriters = 6;
    // Each round starts six processes that write to one key at the same time. In the first round
    // the key does not exist yet, so its creation is contested as well.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<pid_t> pids;
        for (int w = 0; w < kWriters; ++w) {
            // The names never repeat: round 3 with writer 4 gives v22, and the last is v59. A lost
            // write therefore shows as a missing line and cannot be covered by another.
            pids.push_back(StartCtl({"--root", m_root, "reg", "add", "SOFTWARE\\Busy", "--value",
                                     "v" + std::to_string(round * kWriters + w), "--type",
                                     "REG_DWORD", "--data", std::to_string(w)}));
        }
        // Waiting starts after all six are running, which lets them overlap, and every child is
        // collected before the next round.
        for (pid_t pid : pids) {
            // Status 0 from each writer: one that finds the database busy has to wait its turn and
            // not give up.
            EXPECT_EQ(WaitCtl(pid), 0);
        }
    }
    const CtlResult result = Ctl({"reg", "query", "SOFTWARE\\Busy"});
    EXPECT_EQ(result.exitCode, 0);
    // The key has no subkeys, so each line is one value and 60 are expected.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), kRounds * kWriters);
}

TEST_F(PlatformCtlTest, InitIntoAnImpossiblePlaceFails) {
    const std::string file = m_root + "/a-file";
    std::ofstream(file) << "x";
    // Calls RunCtl directly, since this root is not m_root. It lies below a regular file, where no
    // folder can be made even by root.
    const CtlResult result = RunCtl({"--root", file + "/root", "init"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot initialise"), std::string::npos) << result.err;
}

} // namespace

namespace {

// The mode bits and owners of what `init` made.
struct Made {
    const char* path; // below the root; "" for the root itself
    mode_t mode;
    bool rootGroup; // owned by group root (else: the administrators group, for the root and
                    // registry.db)
};

TEST_F(PlatformCtlTest, InitGivesTheSameModesWhateverTheUmask) {
    const group* sudo = getgrnam("sudo");
    // Without a sudo group there is no administrators group to hand things to, so the root and
    // registry.db are expected to belong to group root.
    const Made made[] = {
        {"", 02775, sudo == nullptr},
        {"/platform.conf", 0644, true},
        {"/registry.db", 0660, sudo == nullptr},
        {"/run", 0755, true},
        {"/secret", 0700, true},
        {"/drives/c", 0755, true},
        {"/services", 0755, true},
    };
    // With mask 0 nothing is taken away, so modes that are too open would show; 077 strips all
    // group and other bits, so modes left to the umask would come out too tight.
    for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{022}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        // The number is decimal, so mask 077 gets the folder umask63 and 022 gets umask18.
        const std::string root = m_root + "/umask" + std::to_string(mask);
        // The mask belongs to the whole process and is inherited through fork. It is put back
        // before the first ASSERT, which could otherwise leave the test early with the mask still
        // changed.
        const mode_t previous = ::umask(mask);
        const CtlResult result = RunCtl({"--root", root, "init", "--computer", "MASKED"});
        ::umask(previous);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        for (const Made& m : made) {
            struct stat info {};
            ASSERT_EQ(::stat((root + m.path).c_str(), &info), 0) << m.path;
            // Without an administrators group the root folder alone changes its mode, from 02775
            // to 0755.
            const mode_t expected = sudo == nullptr && m.path[0] == '\0' ? 0755 : m.mode;
            // 07777 keeps the setgid bit in the comparison; with 0777 the leading 2 of 02775 would
            // go unchecked.
            EXPECT_EQ(info.st_mode & 07777, expected) << m.path;
            EXPECT_EQ(info.st_uid, 0u) << m.path;
            // sudo is read only where rootGroup is false, and the table makes it false only when
            // sudo was found. A new row has to keep to that, or a null pointer is read here.
            EXPECT_EQ(info.st_gid, m.rootGroup ? 0u : sudo->gr_gid) << m.path;
        }
    }
}

TEST_F(PlatformCtlTest, SettingsOthersCouldHaveWrittenAreRefused) {
    Init();
    const std::string conf = m_root + "/platform.conf";
    struct Case {
        const char* what;
        // spoil makes one thing wrong and mend undoes it, so the cases share one computer without
        // affecting each other. A new case needs a mend that restores both owner and mode if it
        // changed both.
        std::function<void()> spoil;
        std::function<void()> mend;
        // Text the refusal has to contain. For the root folder it points into m_root, which must
        // not be changed while the cases run.
        const char* named;
    } cases[] = {
        {"platform.conf writable by all", [&] { ::chmod(conf.c_str(), 0666); },
         [&] { ::chmod(conf.c_str(), 0644); }, "platform.conf"},
        {"platform.conf writable by a group",
         [&] {
             ::chown(conf.c_str(), 0, 65534);
             ::chmod(conf.c_str(), 0664);
         },
         [&] {
             ::chown(conf.c_str(), 0, 0);
             ::chmod(conf.c_str(), 0644);
         },
         "platform.conf"},
        {"platform.conf of another owner", [&] { ::chown(conf.c_str(), 65534, 0); },
         [&] { ::chown(conf.c_str(), 0, 0); }, "platform.conf"},
        {"the root writable by all", [&] { ::chmod(m_root.c_str(), 0777); },
         [&] { ::chmod(m_root.c_str(), 0755); }, m_root.c_str()},
        {"the root of another owner",
         [&] { ::chown(m_root.c_str(), 65534, static_cast<gid_t>(-1)); },
         [&] { ::chown(m_root.c_str(), 0, static_cast<gid_t>(-1)); }, m_root.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        const CtlResult refused = Ctl({"reg", "query", "SOFTWARE"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("refusing"), std::string::npos) << refused.err;
        // The message must name the file or folder at fault, so an administrator knows which one
        // to put right.
        EXPECT_NE(refused.err.find(c.named), std::string::npos) << refused.err;
        // The manager does not serve such a computer either.
        bool published = true;
        const pid_t daemon = testsupport::StartPlatformd(m_root, {}, "/dev/null",
                                                         m_root + "/platformd.err", published);
        // published starts as true, so StartPlatformd has to clear it for this to pass.
        EXPECT_FALSE(published);
        // Collects the process as well; status 1 shows that it ended by itself with a failure.
        EXPECT_EQ(testsupport::Wait(daemon), 1);
        c.mend();
        // The same query works again after mending, which ties the refusal to what was spoiled and
        // gives the next case a good start.
        EXPECT_EQ(Ctl({"reg", "query", "SOFTWARE"}).exitCode, 0);
    }
}

TEST_F(PlatformCtlTest, SettingsThatCannotBeReadAreSaidToBeUnread) {
    Init();
    // init leaves the file at 0644; with 0600 its owner alone can read it, and the command below
    // runs as 65534.
    ASSERT_EQ(::chmod((m_root + "/platform.conf").c_str(), 0600), 0);
    // path is used because it can answer without the registry, which this user may not open. The
    // command still succeeds, and standard error says which file went unread.
    const CtlResult result = Ctl({"path", "C:\\x"}, 65534);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("cannot read " + m_root + "/platform.conf"), std::string::npos)
        << result.err;
}

} // namespace
