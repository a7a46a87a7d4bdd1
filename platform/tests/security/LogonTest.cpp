#include "ProcStat.h"
#include "SystemTool.h"
#include "TempRoot.h"
#include "TestAccount.h"

#include "platform/common/Text.h"
#include "platform/process/LaunchScope.h"
#include "platform/process/PamLogon.h"
#include "platform/process/Process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace securitytest;

namespace {

// ShowHide counts only together with the StartfUseShowWindow flag; without it the show value is
// ignored.
const StartupInfo kHidden{68, StartfUseShowWindow, ShowHide, nullptr};

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.Ok());
        m_group = TestGroup::Create();
        ASSERT_NE(m_group, nullptr);
        // The empty first field names no primary group, so m_group is a supplementary group only,
        // which the group check of a started process depends on.
        m_account = TestAccount::Create({{}, {m_group->Name()}, "Logon Tester"});
        ASSERT_NE(m_account, nullptr);
    }

    // Converts the UTF-8 names and password and fixes the logon type and provider, so that tests
    // vary just the credentials. The test of bad types and providers calls LogonUser directly.
    Status LogOn(const std::string& user, const std::u16string& domain, const std::string& password,
                 std::unique_ptr<LogonToken>& token) {
        return LogonUser(FromUtf8(user), domain, FromUtf8(password), LogonInteractive,
                         LogonProviderDefault, token);
    }

    TempRoot m_root;
    std::unique_ptr<TestGroup> m_group;
    std::unique_ptr<TestAccount> m_account;
};

TEST_F(LogonTest, TheRightPasswordGivesATokenForTheAccount) {
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::Success);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->uid, m_account->Uid());
    EXPECT_EQ(token->gid, m_account->Gid());
    EXPECT_EQ(token->userName, m_account->Name());
}

TEST_F(LogonTest, AWrongPasswordFailsAtOnce) {
    std::unique_ptr<LogonToken> token;
    // A steady clock is used because a change of the system time must not affect the measured
    // interval.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LogOn(m_account->Name(), u"", m_account->Password() + "x", token),
              Status::LogonFailure);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(LastError(), Code(Status::LogonFailure));
    // The system's fail delay would hold the caller two seconds or more.
    EXPECT_LT(elapsed, std::chrono::milliseconds(700));
}

TEST_F(LogonTest, RefusedLogons) {
    struct Case {
        const char* name;
        std::string user;
        std::string password;
    };
    // Every row expects the same status, so a caller cannot tell an unknown account from a wrong
    // password. The prefix row needs a password of more than 10 characters; with a shorter one it
    // would try the right password.
    const Case cases[] = {
        {"empty password", m_account->Name(), ""},
        {"password prefix", m_account->Name(), m_account->Password().substr(0, 10)},
        {"unknown account", "kvnosuchaccount", m_account->Password()},
        {"empty account", "", m_account->Password()},
        {"another account's password", "root", m_account->Password()},
    };
    for (const auto& c : cases) {
        std::unique_ptr<LogonToken> token;
        EXPECT_EQ(LogOn(c.user, u"", c.password, token), Status::LogonFailure) << c.name;
        EXPECT_EQ(token, nullptr) << c.name;
    }
}

TEST_F(LogonTest, OnlyThisComputerIsADomain) {
    struct Case {
        std::u16string domain;
        Status expected;
    };
    const std::u16string name = m_root.ComputerName();
    std::u16string lower = name;
    // Changes only the letters A to Z, which gives a second spelling of the same computer name.
    for (auto& c : lower) {
        c = c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c;
    }
    // The name with an X added and the two dots each begin with an accepted domain, so a
    // comparison of prefixes would wrongly let them in.
    const Case cases[] = {
        {u"", Status::Success},
        {u".", Status::Success},
        {name, Status::Success},
        {lower, Status::Success},
        {u"OTHERPC", Status::LogonFailure},
        {name + u"X", Status::LogonFailure},
        {u"..", Status::LogonFailure},
    };
    for (const auto& c : cases) {
        std::unique_ptr<LogonToken> token;
        EXPECT_EQ(LogOn(m_account->Name(), c.domain, m_account->Password(), token), c.expected)
            << ToUtf8(c.domain);
    }
}

TEST_F(LogonTest, AccountNamesIgnoreLetterCase) {
    std::string upper = m_account->Name();
    for (char& c : upper) {
        // std::toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(upper, u"", m_account->Password(), token), Status::Success);
    // The token carries the name as the account database spells it, not as the caller typed it.
    EXPECT_EQ(token->userName, m_account->Name());
}

TEST_F(LogonTest, ALockedAccountCannotLogOn) {
    // Locking leaves the password itself correct, so the refusal below can come only from the
    // lock. If the tool failed, the logon would test nothing, hence the assertion.
    ASSERT_EQ(RunSystemTool({"usermod", "-L", m_account->Name()}), 0);
    std::unique_ptr<LogonToken> token;
    EXPECT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::LogonFailure);
}

// Without a password, as the service starts a crontab's lines: the account
// stage decides. An expired account is refused with PAM's words; a locked
// password alone stops nothing that needs no password, as with cron.
TEST_F(LogonTest, AnAccountLogsOnWithoutItsPasswordUnlessItHasExpired) {
    std::unique_ptr<LogonToken> token;
    std::string reason;
    ASSERT_EQ(LogonUserWithoutPassword(FromUtf8(m_account->Name()), token, reason), Status::Success)
        << reason;
    EXPECT_EQ(token->uid, m_account->Uid());
    EXPECT_EQ(token->gid, m_account->Gid());

    ASSERT_EQ(RunSystemTool({"usermod", "-L", m_account->Name()}), 0);
    token.reset();
    EXPECT_EQ(LogonUserWithoutPassword(FromUtf8(m_account->Name()), token, reason),
              Status::Success);

    ASSERT_EQ(RunSystemTool({"usermod", "-e", "1", m_account->Name()}), 0);
    token.reset();
    reason.clear();
    EXPECT_EQ(LogonUserWithoutPassword(FromUtf8(m_account->Name()), token, reason),
              Status::LogonFailure);
    EXPECT_EQ(token, nullptr);
    EXPECT_NE(reason.find("expired"), std::string::npos) << reason;

    EXPECT_EQ(LogonUserWithoutPassword(u"nosuchaccountkv", token, reason), Status::NoSuchUser);
}

// Within a launch scope (one minute's starts) an account is checked once:
// an account that expires meanwhile is refused from the next scope on.
TEST_F(LogonTest, ALaunchScopeChecksEachAccountOnce) {
    const std::u16string name = FromUtf8(m_account->Name());
    std::unique_ptr<LogonToken> token;
    std::string reason;
    {
        const LaunchScope scope;
        ASSERT_EQ(LogonUserWithoutPassword(name, token, reason), Status::Success) << reason;
        ASSERT_EQ(RunSystemTool({"usermod", "-e", "1", m_account->Name()}), 0);
        token.reset();
        EXPECT_EQ(LogonUserWithoutPassword(name, token, reason), Status::Success);
        ASSERT_NE(token, nullptr);
        EXPECT_EQ(token->uid, m_account->Uid());
        EXPECT_EQ(LogonUserWithoutPassword(u"nosuchaccountkv", token, reason), Status::NoSuchUser);
    }
    const LaunchScope next;
    EXPECT_EQ(LogonUserWithoutPassword(name, token, reason), Status::LogonFailure);
}

TEST_F(LogonTest, UnknownLogonTypeOrProvider) {
    std::unique_ptr<LogonToken> token;
    const std::u16string user = FromUtf8(m_account->Name());
    const std::u16string password = FromUtf8(m_account->Password());
    // The name and password are right in both calls, so the type 99 and then the provider 3 are
    // the sole reasons for refusal. They give InvalidParameter, not LogonFailure.
    EXPECT_EQ(LogonUser(user, u"", password, 99, LogonProviderDefault, token),
              Status::InvalidParameter);
    EXPECT_EQ(LogonUser(user, u"", password, LogonInteractive, 3, token), Status::InvalidParameter);
    EXPECT_EQ(token, nullptr);
}

TEST_F(LogonTest, TheLayersOwnServiceIsUsedWhenInstalled) {
    // The expected name depends on the host, so the test holds with or without the service file;
    // "other" is the name PAM itself falls back on.
    const bool installed = access("/etc/pam.d/platform-logon", R_OK) == 0;
    EXPECT_EQ(PamLogon::ServiceName(), installed ? "platform-logon" : "other");
}

TEST_F(LogonTest, AProcessRunsAsTheLoggedOnAccount) {
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::Success);
    TempDir dir;
    // The directory belongs to the test's own user at first. The child runs as the account and
    // could not create its files there without this change of owner.
    ASSERT_EQ(chown(dir.Path().c_str(), m_account->Uid(), m_account->Gid()), 0);
    const std::string out = dir.Path() + "/";
    const std::string command = "id -u > " + out + "uid; id -g > " + out + "gid; id -G > " + out +
                                "groups; echo \"$HOME $USER $LOGNAME\" > " + out + "env";
    ProcessInfo info;
    ASSERT_EQ(CreateProcessAsUser(*token, FromUtf8(command), nullptr, nullptr, false,
                                  NormalPriorityClass, kHidden, info),
              Status::Success);
    int status = -1;
    // The files may be missing or half written until the process has ended, so the wait must come
    // before they are read.
    ASSERT_EQ(WaitForProcess(info, 10000, status), Status::Success);
    // The shell returns the status of its last command, so zero speaks only for the echo; the
    // contents of the files vouch for the id commands.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileText(out + "uid"), std::to_string(m_account->Uid()) + "\n");
    EXPECT_EQ(ReadFileText(out + "gid"), std::to_string(m_account->Gid()) + "\n");
    // The supplementary group comes from the group database, as a login gets it;
    // root's own groups do not leak into the task.
    std::istringstream groupList(ReadFileText(out + "groups"));
    // Split into whole numbers because a text search would find group 100 inside 1000. The empty
    // braces stand for the end-of-stream iterator.
    std::set<std::string> groups{std::istream_iterator<std::string>(groupList), {}};
    EXPECT_EQ(groups.count(std::to_string(m_group->Gid())), 1u);
    EXPECT_EQ(groups.count("0"), 0u);
    EXPECT_EQ(ReadFileText(out + "env"), "/home/" + m_account->Name() + " " + m_account->Name() +
                                             " " + m_account->Name() + "\n");
}

TEST_F(LogonTest, ATaskCannotTakeRootBack) {
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::Success);
    TempDir dir;
    ASSERT_EQ(chown(dir.Path().c_str(), m_account->Uid(), m_account->Gid()), 0);
    const std::string out = dir.Path() + "/status";
    // The real, effective and saved ids all belong to the account.
    ProcessInfo info;
    ASSERT_EQ(CreateProcessAsUser(*token,
                                  FromUtf8("grep -E '^(Uid|Gid):' /proc/self/status > " + out),
                                  nullptr, nullptr, false, NormalPriorityClass, kHidden, info),
              Status::Success);
    int status = -1;
    ASSERT_EQ(WaitForProcess(info, 10000, status), Status::Success);
    const std::string uid = std::to_string(m_account->Uid());
    const std::string gid = std::to_string(m_account->Gid());
    // Each line of the status file lists four ids separated by tabs; the fourth is the file system
    // id. The grep reads its own entry, having inherited the ids from the shell that started it.
    EXPECT_EQ(ReadFileText(out), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid +
                                     "\nGid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid +
                                     "\n");
}

// A task's child runs in the service's memory until its exec: the account,
// groups and priority it takes must stay its own, on every thread of the
// service.
TEST_F(LogonTest, TheStartingProcessKeepsItsAccountGroupsAndPriority) {
    // The accounts and groups the threads have (the reaper's thread may be
    // new: it starts with the first child).
    auto statusOfEveryThread = [] {
        std::set<std::string> all;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::istringstream status(ReadFileText(task.path().string() + "/status"));
            std::string ids;
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 ||
                    line.rfind("Groups:", 0) == 0) {
                    ids += line + "\n";
                }
            }
            all.insert(ids);
        }
        return all;
    };
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const std::set<std::string> before = statusOfEveryThread();
    ASSERT_EQ(before.size(), 1u);
    const int niceBefore = getpriority(PRIO_PROCESS, 0);
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::Success);
    for (uint32_t priority : {HighPriorityClass, IdlePriorityClass, NormalPriorityClass}) {
        ProcessInfo info;
        ASSERT_EQ(
            CreateProcessAsUser(*token, u"true", nullptr, nullptr, false, priority, kHidden, info),
            Status::Success);
        int status = -1;
        ASSERT_EQ(WaitForProcess(info, 10000, status), Status::Success);
    }
    EXPECT_EQ(statusOfEveryThread(), before);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceBefore);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    done = true;
    other.join();
}

TEST_F(LogonTest, PriorityAppliesToTheAccountsProcessToo) {
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::Success);
    ProcessInfo info;
    // With exec the shell becomes sleep, so the process id is that of sleep itself and the kill
    // below leaves no child behind.
    ASSERT_EQ(CreateProcessAsUser(*token, u"exec sleep 5", nullptr, nullptr, false,
                                  HighPriorityClass | CreateNewConsole, kHidden, info),
              Status::Success);
    // Read while the process still runs, since its entry disappears once it is killed and reaped.
    // A failed read would leave nice at 0 and fail the check as well.
    const ProcStat stat = ReadProcStat(info.processId);
    kill(info.processId, SIGKILL);
    int status = 0;
    WaitForProcess(info, 5000, status);
    EXPECT_EQ(stat.nice, -10);
}

TEST_F(LogonTest, AnAccountRemovedAfterItsLogonStartsNothing) {
    std::unique_ptr<LogonToken> token;
    ASSERT_EQ(LogOn(m_account->Name(), u"", m_account->Password(), token), Status::Success);
    // Destroys the account object while the token still holds its uid and name. The start must
    // therefore look the account up again instead of relying on the token. m_account is null from
    // here on.
    m_account.reset();
    ProcessInfo info;
    EXPECT_EQ(CreateProcessAsUser(*token, u"true", nullptr, nullptr, false, NormalPriorityClass,
                                  kHidden, info),
              Status::NoSuchUser);
    EXPECT_EQ(info.processId, 0);
}

} // namespace
