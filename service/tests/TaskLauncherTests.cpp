#include "ServiceFixture.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/process/Process.h"
#include "platform/security/Security.h"
#include "service/LaunchPass.h"
#include "service/Messages.h"
#include "service/SharedObjects.h"
#include "service/TaskLauncher.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using platform::Succeeded;

TEST(PriorityClassFor, MapsTheFourClassesAndDefaultsToNormal) {
    struct Case {
        uint32_t priority;
        uint32_t priorityClass;
    };
    const Case cases[] = {{0, 0x100}, {1, 0x80}, {2, 0x20},
                          {3, 0x40},  {4, 0x20}, {0xFFFFFFFF, 0x20}};
    for (const auto& c : cases) {
        EXPECT_EQ(PriorityClassFor(c.priority), c.priorityClass) << c.priority;
    }
}

class TaskLauncherTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // Apart from the root, which only root may enter: tasks that run as
        // another account leave their marks here.
        m_work = testsupport::MakeTestFolder("svc-work");
        ASSERT_FALSE(m_work.empty());
        std::filesystem::permissions(m_work, std::filesystem::perms::all);
    }
    void TearDown() override {
        testsupport::RemoveTestFolder(m_work);
        ServiceFixture::TearDown();
    }

    // An account record with its task security built, as the list holds it.
    std::unique_ptr<CTabEntry> Account(const std::u16string& name) {
        auto tab = std::make_unique<CTabEntry>();
        tab->AccountName = name;
        EXPECT_TRUE(BuildProcSecDesc(tab->AccountName, tab->ProcessSecurity,
                                     tab->SecurityDescriptor, tab->ProcessAcl));
        return tab;
    }

    CCronEntry Entry(const std::string& command) {
        CCronEntry entry;
        entry.Enabled = 1;
        entry.Priority = 2;
        entry.CmdString = platform::FromUtf8(command);
        SetEveryMinute(entry);
        return entry;
    }

    std::string Mark(const std::string& name) const { return m_work + "/" + name; }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path);
        std::string text;
        std::getline(in, text);
        return text;
    }

    std::string m_work;
};

TEST_F(TaskLauncherTest, DescriptorGrantsReadToItsOwnAccountOnly) {
    auto root = Account(u"root");
    auto daemon = Account(u"daemon");
    platform::Sid rootSid, daemonSid;
    std::u16string domain;
    ASSERT_TRUE(Succeeded(platform::LookupAccountName(u"", u"root", rootSid, domain)));
    ASSERT_TRUE(Succeeded(platform::LookupAccountName(u"", u"daemon", daemonSid, domain)));

    EXPECT_EQ(root->ProcessSecurity.length, 12u);
    EXPECT_EQ(root->ProcessSecurity.securityDescriptor, &root->SecurityDescriptor);
    EXPECT_EQ(root->ProcessSecurity.inheritHandle, 1);
    EXPECT_TRUE(platform::IsValidSecurityDescriptor(&root->SecurityDescriptor));
    EXPECT_EQ(root->SecurityDescriptor.dacl, reinterpret_cast<platform::Acl*>(root->ProcessAcl));
    EXPECT_EQ(root->SecurityDescriptor.dacl->aceCount, 1);

    EXPECT_TRUE(platform::AclGrants(&root->SecurityDescriptor, rootSid, platform::GenericRead));
    EXPECT_FALSE(platform::AclGrants(&root->SecurityDescriptor, daemonSid, platform::GenericRead));
    EXPECT_FALSE(platform::AclGrants(&root->SecurityDescriptor, rootSid, platform::GenericWrite));
    EXPECT_TRUE(platform::AclGrants(&daemon->SecurityDescriptor, daemonSid, platform::GenericRead));
    EXPECT_FALSE(platform::AclGrants(&daemon->SecurityDescriptor, rootSid, platform::GenericRead));
}

TEST_F(TaskLauncherTest, TheRecordsAccessListHoldsTheLargestIdentifier) {
    // The list is sized to one entry: an identifier with every sub-authority
    // the format allows must still fit, and grant what a short one does.
    platform::Sid largest;
    ASSERT_TRUE(Succeeded(
        platform::SidFromText(u"S-1-5-4294967295-1-2-3-4-5-6-7-8-9-10-11-12-13-14", largest)));
    ASSERT_EQ(largest.size(), 68u);
    CTabEntry tab;
    ASSERT_TRUE(BuildProcSecDesc(u"root", tab.ProcessSecurity, tab.SecurityDescriptor,
                                 tab.ProcessAcl, &largest));
    EXPECT_TRUE(platform::AclGrants(&tab.SecurityDescriptor, largest, platform::GenericRead));
    EXPECT_LE(tab.SecurityDescriptor.dacl->size, sizeof tab.ProcessAcl);
}

TEST_F(TaskLauncherTest, UnknownAccountFailsTheLookup) {
    CTabEntry tab;
    EXPECT_FALSE(BuildProcSecDesc(u"no-such-account-kv", tab.ProcessSecurity,
                                  tab.SecurityDescriptor, tab.ProcessAcl));
    EXPECT_EQ(ServiceEventIds(), std::vector<uint32_t>{MsgAccountLookupFailed});
}

TEST_F(TaskLauncherTest, StartsTheCommandUnderTheServiceAccount) {
    auto root = Account(u"root");
    const std::string mark = Mark("ran");
    RunCronTask(root->AccountName, Entry("id -un > " + mark), &root->ProcessSecurity,
                &root->ProcessSecurity);
    ASSERT_TRUE(Eventually([&] { return !Contents(mark).empty(); }));
    EXPECT_EQ(Contents(mark), "root");
    // Event logging is off: the launch leaves no trace.
    EXPECT_TRUE(ServiceEvents().empty());
}

TEST_F(TaskLauncherTest, EventLoggingWritesOneRecordPerLaunchNamingTheOwner) {
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    const CCronEntry entry = Entry("touch " + Mark("one"));
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    EXPECT_TRUE(Eventually([&] { return Exists(Mark("one")); }));
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.eventId, MsgTaskRun);
        EXPECT_EQ(record.type, platform::EventInformation);
        EXPECT_EQ(record.userSid, platform::SidForUid(0));
        EXPECT_EQ(record.strings, std::vector<std::u16string>{entry.CmdString});
    }
}

TEST_F(TaskLauncherTest, OwnerThatCannotBeLookedUpGivesARecordWithoutUser) {
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    RunCronTask(u"gone-account-kv", Entry("true"), &root->ProcessSecurity, &root->ProcessSecurity);
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, MsgTaskRun);
    EXPECT_TRUE(records[0].userSid.empty());
}

TEST_F(TaskLauncherTest, InvalidDescriptorStartsNothing) {
    SharedObjects::Get().SetEventLogging(1);
    CTabEntry broken; // its descriptor was never built
    broken.ProcessSecurity.length = 12;
    broken.ProcessSecurity.securityDescriptor = &broken.SecurityDescriptor;
    const std::string mark = Mark("never");
    RunCronTask(u"root", Entry("touch " + mark), &broken.ProcessSecurity, &broken.ProcessSecurity);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Exists(mark));
    EXPECT_EQ(ServiceEventIds(), std::vector<uint32_t>{MsgTaskInvalidDescriptor});
}

TEST_F(TaskLauncherTest, FailedCreationUnderTheServiceAccountIsSilent) {
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    RunCronTask(u"root", Entry(""), &root->ProcessSecurity, &root->ProcessSecurity);
    EXPECT_TRUE(ServiceEvents().empty());
}

TEST_F(TaskLauncherTest, SealedPasswordIsNeverUsedForALogon) {
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    CCronEntry entry = Entry("touch " + Mark("sealed"));
    entry.Impersonate = 1;
    entry.UserName = u"root";
    entry.Password = u"sealed1:AAAA";
    entry.PasswordSealed = 1;
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    EXPECT_EQ(ServiceEventIds(), std::vector<uint32_t>{MsgLogonFailed});
}

class ImpersonationTest : public TaskLauncherTest {
protected:
    TestUser m_user;
};

// The launches of a pass are made on several threads, but their records
// keep the order of the list: a slow logon or a refused one holds up no
// other launch and keeps its own place among the records.
TEST_F(ImpersonationTest, APassRecordsItsLaunchesInTheOrderOfTheList) {
    ASSERT_TRUE(m_user.IsCreated());
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    constexpr int kRefused = 7;
    std::vector<CCronEntry> entries;
    for (int i = 0; i < 3 * static_cast<int>(LaunchPass::Launchers) + 12; ++i) {
        CCronEntry entry = Entry("touch " + Mark("task" + std::to_string(i)));
        if (i == 3 || i == kRefused || i == 11) {
            entry.Impersonate = 1;
            entry.UserName = platform::FromUtf8(m_user.Name());
            entry.Password = platform::FromUtf8(m_user.Password() + (i == kRefused ? "x" : ""));
        }
        entries.push_back(entry);
    }
    {
        LaunchPass pass;
        for (const CCronEntry& entry : entries) {
            pass.Launch(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
        }
    }
    const auto records = ServiceEvents();
    ASSERT_EQ(records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == kRefused) {
            EXPECT_EQ(records[i].eventId, MsgLogonFailed);
            EXPECT_FALSE(Exists(Mark("task" + std::to_string(i))));
            continue;
        }
        EXPECT_EQ(records[i].eventId, MsgTaskRun);
        EXPECT_EQ(records[i].strings, std::vector<std::u16string>{entries[i].CmdString});
        EXPECT_EQ(records[i].userSid, platform::SidForUid(0));
        EXPECT_TRUE(Eventually([&] { return Exists(Mark("task" + std::to_string(i))); }));
    }
}

// What a running task holds, read from outside through /proc, so that the
// shell's own redirections cannot disturb what is seen.
struct TaskView {
    std::set<int> descriptors;
    std::string input, output, error; // what 0, 1 and 2 lead to
    std::vector<std::string> environment;
    std::string workingFolder;
    std::string umask;
};

class TaskIsolationTest : public ImpersonationTest {
protected:
    void SetUp() override {
        ImpersonationTest::SetUp();
        // What a shell of root's holds: none of it may reach a task.
        setenv("http_proxy", "http://proxy.invalid:3128", 1);
        setenv("KV_LEAK_PROBE", "leaked", 1);
        std::ofstream(m_root + "/platform.conf", std::ios::app)
            << "task_env.MAILTO=ops@example.invalid\n"
            << "task_env.PATH=/opt/kv/bin:/usr/bin:/bin\n"
            << "task_env.USER=mallory\n"
            << "task_env.BAD-NAME=x\n"
            << "task_env.DISPLAY=:99\n"
            // No desktop, whatever runs on this machine: a shown task then
            // has no display either.
            << "desktop.display=none\n";
    }
    void TearDown() override {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
        }
        unsetenv("http_proxy");
        unsetenv("KV_LEAK_PROBE");
        ImpersonationTest::TearDown();
    }

    // A command that waits long enough to be looked at, unique to this test.
    std::string Sleeper() {
        // Digits only, for sleep; random ones too, as a pid comes round again
        // while another run's sleeper may still be there.
        static const std::string processPart = std::to_string(std::random_device()() % 100000);
        m_needle = "30." + std::to_string(getpid()) + processPart + std::to_string(++m_count);
        return "exec sleep " + m_needle;
    }

    pid_t FindSleeper() const {
        for (const auto& dir : std::filesystem::directory_iterator("/proc")) {
            std::ifstream in(dir.path() / "cmdline", std::ios::binary);
            std::string line((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            if (line == "sleep" + std::string(1, '\0') + m_needle + std::string(1, '\0')) {
                return static_cast<pid_t>(std::stoi(dir.path().filename().string()));
            }
        }
        return 0;
    }

    static TaskView View(pid_t pid) {
        TaskView view;
        const std::string proc = "/proc/" + std::to_string(pid);
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
            view.descriptors.insert(std::stoi(fd.path().filename().string()));
        }
        std::error_code ignored;
        view.input = std::filesystem::read_symlink(proc + "/fd/0", ignored).string();
        view.output = std::filesystem::read_symlink(proc + "/fd/1", ignored).string();
        view.error = std::filesystem::read_symlink(proc + "/fd/2", ignored).string();
        view.workingFolder = std::filesystem::read_symlink(proc + "/cwd", ignored).string();
        std::ifstream environ(proc + "/environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            view.environment.push_back(variable);
        }
        std::sort(view.environment.begin(), view.environment.end());
        std::ifstream status(proc + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Umask:", 0) == 0) {
                std::istringstream(line.substr(6)) >> view.umask;
            }
        }
        return view;
    }

    // The environment a task of this account gets: the fixed part, the
    // caller's LANG and TZ, the settings (PATH replaced, USER not) and the
    // PWD that the shell itself exports.
    static std::vector<std::string> Expected(const std::string& name, const std::string& home,
                                             const std::string& folder) {
        std::vector<std::string> expected = {"HOME=" + home,
                                             "LOGNAME=" + name,
                                             "USER=" + name,
                                             "SHELL=/bin/sh",
                                             "PATH=/opt/kv/bin:/usr/bin:/bin",
                                             "MAILTO=ops@example.invalid",
                                             "PWD=" + folder};
        for (const char* variable : {"LANG", "TZ"}) {
            if (const char* value = std::getenv(variable)) {
                expected.push_back(std::string(variable) + "=" + value);
            }
        }
        std::sort(expected.begin(), expected.end());
        return expected;
    }

    // Whether the task waits in its sleep. Until then, right after its exec,
    // its loader may still hold the file of a library open.
    static bool IsSleeping(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
        long number = -1;
        in >> number;
        return number == SYS_clock_nanosleep || number == SYS_nanosleep;
    }

    // Starts the entry and looks at the task it made, once it sleeps.
    TaskView Launch(CCronEntry entry) {
        auto root = Account(u"root");
        RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
        EXPECT_TRUE(Eventually([&] { return (m_pid = FindSleeper()) > 0 && IsSleeping(m_pid); }));
        return m_pid > 0 ? View(m_pid) : TaskView{};
    }

    static void ExpectDetached(const TaskView& view) {
        // Nothing of the service: no descriptor above stderr, no file of its own.
        EXPECT_EQ(view.descriptors, (std::set<int>{0, 1, 2}));
        EXPECT_EQ(view.input, "/dev/null");
        EXPECT_EQ(view.output.rfind("pipe:", 0), 0u) << view.output;
        EXPECT_EQ(view.error, view.output);
        EXPECT_EQ(view.umask, "0022");
    }

    std::string m_needle;
    int m_count = 0;
    pid_t m_pid = 0;
};

TEST_F(TaskIsolationTest, ATaskUnderTheServiceAccountHoldsNothingOfTheService) {
    // A descriptor of the service left inheritable, as a careless library might.
    const int stray = open(m_root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(stray, 0);
    const TaskView view = Launch(Entry(Sleeper()));
    close(stray);
    ExpectDetached(view);
    EXPECT_EQ(view.environment, Expected("root", "/root", "/root"));
    EXPECT_EQ(view.workingFolder, "/root");
}

TEST_F(TaskIsolationTest, AnImpersonatedTaskHoldsNothingOfTheService) {
    ASSERT_TRUE(m_user.IsCreated());
    CCronEntry entry = Entry(Sleeper());
    entry.Impersonate = 1;
    entry.UserName = platform::FromUtf8(m_user.Name());
    entry.Password = platform::FromUtf8(m_user.Password());
    entry.Interact = 1; // shown: still no stream of the service
    const TaskView view = Launch(entry);
    ExpectDetached(view);
    // The account was made without a home: the task starts in "/".
    EXPECT_EQ(view.environment, Expected(m_user.Name(), "/home/" + m_user.Name(), "/"));
    EXPECT_EQ(view.workingFolder, "/");
}

// The output goes to a pipe that the service empties: a task that writes
// far more than a pipe holds still runs to its end.
TEST_F(TaskLauncherTest, ATaskThatWritesMuchStillEnds) {
    auto root = Account(u"root");
    const std::string mark = Mark("done");
    RunCronTask(u"root",
                Entry("head -c 4000000 /dev/zero; head -c 4000000 /dev/zero >&2; touch " + mark),
                &root->ProcessSecurity, &root->ProcessSecurity);
    EXPECT_TRUE(Eventually([&] { return Exists(mark); }, 20000));
}

TEST_F(ImpersonationTest, RunsAsTheLogonAccountAndRecordsTheOwner) {
    ASSERT_TRUE(m_user.IsCreated());
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    const std::string mark = Mark("who");
    CCronEntry entry = Entry("id -un > " + mark);
    entry.Impersonate = 1;
    entry.UserName = platform::FromUtf8(m_user.Name());
    entry.Password = platform::FromUtf8(m_user.Password());
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    ASSERT_TRUE(Eventually([&] { return !Contents(mark).empty(); }));
    EXPECT_EQ(Contents(mark), m_user.Name());
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, MsgTaskRun);
    // The record names the entry's owner, not the logon account.
    EXPECT_EQ(records[0].userSid, platform::SidForUid(0));
}

TEST_F(ImpersonationTest, WrongPasswordLogsTheLogonFailureAndNoRecord) {
    ASSERT_TRUE(m_user.IsCreated());
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    const std::string mark = Mark("wrong");
    CCronEntry entry = Entry("touch " + mark);
    entry.Impersonate = 1;
    entry.UserName = platform::FromUtf8(m_user.Name());
    entry.Password = platform::FromUtf8(m_user.Password() + "x");
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    EXPECT_EQ(ServiceEventIds(), std::vector<uint32_t>{MsgLogonFailed});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Exists(mark));
}

// A password the service could not open is still its sealed text. Here that
// text is the account's real password, so only the launcher's refusal keeps
// it from the logon: the entry fails to log on and its command never runs,
// while the same text typed as a password does log on.
TEST_F(ImpersonationTest, APasswordStillSealedIsNeverHandedToTheLogon) {
    ASSERT_TRUE(m_user.IsCreated());
    const std::string sealed = "sealed1:" + std::string(86, 'A') + "==";
    ASSERT_TRUE(RunShell("echo '" + m_user.Name() + ":" + sealed + "' | chpasswd"));
    SharedObjects::Get().SetEventLogging(1);
    auto root = Account(u"root");
    CCronEntry entry = Entry("touch " + Mark("sealed"));
    entry.Impersonate = 1;
    entry.UserName = platform::FromUtf8(m_user.Name());
    entry.Password = platform::FromUtf8(sealed);
    entry.PasswordSealed = 1;
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    EXPECT_EQ(ServiceEventIds(), std::vector<uint32_t>{MsgLogonFailed});

    entry.CmdString = platform::FromUtf8("touch " + Mark("typed"));
    entry.PasswordSealed = 0;
    RunCronTask(u"root", entry, &root->ProcessSecurity, &root->ProcessSecurity);
    ASSERT_TRUE(Eventually([&] { return Exists(Mark("typed")); }));
    EXPECT_FALSE(Exists(Mark("sealed")));
}

} // namespace
