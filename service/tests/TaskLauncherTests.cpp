#include "ServiceFixture.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/process/Process.h"
#include "platform/security/Security.h"
#include "service/Messages.h"
#include "service/SharedObjects.h"
#include "service/TaskLauncher.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <filesystem>
#include <fstream>
#include <memory>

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
        std::string pattern = (std::filesystem::temp_directory_path() / "svc-work-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_work = pattern;
        std::filesystem::permissions(m_work, std::filesystem::perms::all);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_work, ignored);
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
