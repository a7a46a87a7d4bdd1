/*
 * Checks account name and security identifier lookups in both directions, then who counts as an
 * administrator and what the group listings return. The first fixture needs only a working
 * TempRoot; the second also creates two groups and three accounts whose memberships differ, so
 * each way of belonging to a group can be told apart. Settings added to the root in mid-test have
 * to show in the very next query. Failing lookups are checked for their status and for leaving the
 * caller's variables alone.
 */
#include "TempRoot.h"
#include "TestAccount.h"

#include "platform/common/Text.h"
#include "platform/security/Security.h"
#include "platform/users/Users.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace platform;
using namespace securitytest;

namespace {

class AccountLookupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.Ok()); }
    TempRoot m_root;
};

// The place to look can be named twice: in the computer argument, or as a prefix of the account.
// The two fail differently: `OTHERPC\root` is merely a name that maps to nothing (NoneMapped),
// while the computer `\\OTHERPC` gives Unreachable.
TEST_F(AccountLookupTest, NamesToIdentifiers) {
    const std::u16string computer = m_root.ComputerName();
    struct Case {
        std::u16string computer;
        std::u16string account;
        Status expected;
        Sid sid;
        std::u16string domain;
    };
    const Case cases[] = {
        {u"", u"root", Status::Success, SidForUid(0), computer},
        {u"", u"ROOT", Status::Success, SidForUid(0), computer},
        {u"", u".\\root", Status::Success, SidForUid(0), computer},
        {u"", computer + u"\\root", Status::Success, SidForUid(0), computer},
        {u"\\\\" + computer, u"root", Status::Success, SidForUid(0), computer},
        {u".", u"root", Status::Success, SidForUid(0), computer},
        {u"", u"Administrators", Status::Success, AdministratorsSid(), u"BUILTIN"},
        {u"", u"builtin\\administrators", Status::Success, AdministratorsSid(), u"BUILTIN"},
        {u"", u"OTHERPC\\root", Status::NoneMapped, {}, {}},
        {u"", u"kvnosuchaccount", Status::NoneMapped, {}, {}},
        {u"", u"", Status::NoneMapped, {}, {}},
        {u"", computer + u"\\", Status::NoneMapped, {}, {}},
        {u"\\\\OTHERPC", u"root", Status::Unreachable, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.computer) + " " + ToUtf8(c.account));
        // Both outputs start with recognisable values, so a failing lookup that clears or half
        // fills them is noticed below.
        Sid sid = {1};
        std::u16string domain = u"unchanged";
        // A wrong status ends the whole test here, since the checks that follow pick their
        // expectations by the expected status.
        ASSERT_EQ(LookupAccountName(c.computer, c.account, sid, domain), c.expected);
        if (c.expected == Status::Success) {
            EXPECT_EQ(sid, c.sid);
            EXPECT_EQ(domain, c.domain);
        } else {
            EXPECT_EQ(sid, Sid{1});
            EXPECT_EQ(domain, u"unchanged");
        }
    }
}

TEST_F(AccountLookupTest, IdentifiersToNames) {
    auto account = TestAccount::Create();
    ASSERT_NE(account, nullptr);
    Sid sid;
    std::u16string domain;
    // The identifier found here is the input of the reverse lookup below, so the two directions
    // are tested as a round trip.
    ASSERT_EQ(LookupAccountName(u"", FromUtf8(account->Name()), sid, domain), Status::Success);
    EXPECT_EQ(sid, SidForUid(account->Uid()));
    // A uid becomes the last part of the text, so uid 1000 reads S-1-22-1-1000. Uid 0 does not
    // follow this pattern: it has the identifier S-1-5-18.
    EXPECT_EQ(SidToText(sid), u"S-1-22-1-" + FromUtf8(std::to_string(account->Uid())));

    std::u16string name;
    ASSERT_EQ(LookupAccountSid(sid, name), Status::Success);
    EXPECT_EQ(name, FromUtf8(account->Name()));
    ASSERT_EQ(LookupAccountSid(SidForUid(0), name), Status::Success);
    EXPECT_EQ(name, u"root");
    ASSERT_EQ(LookupAccountSid(AdministratorsSid(), name), Status::Success);
    EXPECT_EQ(name, u"Administrators");

    // Reset once for the three failing lookups that follow; the last check shows that none of them
    // wrote to it.
    name = u"unchanged";
    // The value fits an unsigned 32-bit uid but not a signed one, and the test relies on the host
    // having no account with it.
    EXPECT_EQ(LookupAccountSid(SidForUid(4000000000u), name), Status::NoneMapped);
    Sid world;
    ASSERT_EQ(SidFromText(u"S-1-1-0", world), Status::Success);
    EXPECT_EQ(LookupAccountSid(world, name), Status::NoneMapped);
    // The world identifier above is well formed and just has no name here, whereas this one is
    // malformed, hence a status of its own.
    EXPECT_EQ(LookupAccountSid(Sid{1, 9}, name), Status::InvalidSid);
    EXPECT_EQ(name, u"unchanged");
}

// Membership of the administrators groups, configured through the root's
// platform.conf: one member by primary group, one by a supplementary one.
class AdministratorTest : public ::testing::Test {
protected:
    // The groups come first because the accounts are created with their names, and they are
    // checked for null before those names are read. A failed assertion in SetUp keeps the test
    // body from running.
    void SetUp() override {
        ASSERT_TRUE(m_root.Ok());
        m_group = TestGroup::Create();
        m_otherGroup = TestGroup::Create();
        ASSERT_NE(m_group, nullptr);
        ASSERT_NE(m_otherGroup, nullptr);
        m_primary = TestAccount::Create({m_group->Name(), {}, {}});
        // This account is in both groups and the outsider only in the other one, so a query that
        // mixes up the groups gives a visibly wrong answer.
        m_supplementary = TestAccount::Create({{}, {m_otherGroup->Name(), m_group->Name()}, {}});
        m_outsider = TestAccount::Create({{}, {m_otherGroup->Name()}, {}});
        ASSERT_NE(m_primary, nullptr);
        ASSERT_NE(m_supplementary, nullptr);
        ASSERT_NE(m_outsider, nullptr);
    }

    TempRoot m_root;
    // Members are destroyed in reverse order of declaration: the accounts go before the groups
    // they belong to, and the root goes last.
    std::unique_ptr<TestGroup> m_group;
    std::unique_ptr<TestGroup> m_otherGroup;
    std::unique_ptr<TestAccount> m_primary;
    std::unique_ptr<TestAccount> m_supplementary;
    std::unique_ptr<TestAccount> m_outsider;
};

TEST_F(AdministratorTest, MembershipFollowsTheSetting) {
    // The default groups (sudo, wheel) hold none of the test accounts.
    EXPECT_TRUE(IsAdministratorUid(0));
    EXPECT_FALSE(IsAdministratorUid(m_primary->Uid()));
    EXPECT_FALSE(IsAdministratorUid(m_supplementary->Uid()));

    // The list holds an unknown group, a blank item, stray spaces and a trailing comma. None of
    // these may stop the real group in the middle from being found.
    m_root.AddSetting("admin_groups = kvnosuchgroup, ," + m_group->Name() + " ,");
    EXPECT_TRUE(IsAdministratorUid(0));
    EXPECT_TRUE(IsAdministratorUid(m_primary->Uid()));
    EXPECT_TRUE(IsAdministratorUid(m_supplementary->Uid()));
    EXPECT_FALSE(IsAdministratorUid(m_outsider->Uid()));
    EXPECT_FALSE(IsAdministratorUid(4000000000u)); // no such account

    // The key is now set a second time, and the later, empty value must win: the primary member
    // loses the rights it had a moment ago.
    m_root.AddSetting("admin_groups=");
    EXPECT_TRUE(IsAdministratorUid(0)); // root whatever the setting
    EXPECT_FALSE(IsAdministratorUid(m_primary->Uid()));
}

TEST_F(AdministratorTest, TheAdministratorsGroupListsRootAndTheMembers) {
    m_root.AddSetting("admin_groups=" + m_group->Name());
    // Both functions have the same signature, so the list deduces to one function pointer type and
    // the same checks run on each.
    for (auto query : {GetLocalGroupMembers, GetGroupUsers}) {
        std::vector<std::u16string> members;
        ASSERT_EQ(query(u"", u"Administrators", 400, members), Status::Success);
        ASSERT_FALSE(members.empty());
        EXPECT_EQ(members.front(), u"root");
        // Counting, rather than searching, also catches a member listed twice, for example once by
        // primary group and once by supplementary group.
        auto count = [&](const std::string& name) {
            return std::count(members.begin(), members.end(), FromUtf8(name));
        };
        EXPECT_EQ(count(m_primary->Name()), 1);
        EXPECT_EQ(count(m_supplementary->Name()), 1);
        EXPECT_EQ(count(m_outsider->Name()), 0);
    }
}

TEST_F(AdministratorTest, OtherGroupsAreUnixGroups) {
    std::vector<std::u16string> members;
    ASSERT_EQ(GetLocalGroupMembers(u"", FromUtf8(m_otherGroup->Name()), 400, members),
              Status::Success);
    // The order of a Unix group's members is not part of what is tested, so both sides are sorted
    // before they are compared.
    std::sort(members.begin(), members.end());
    std::vector<std::u16string> expected = {FromUtf8(m_supplementary->Name()),
                                            FromUtf8(m_outsider->Name())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected);

    ASSERT_EQ(GetLocalGroupMembers(u"", FromUtf8(m_group->Name()), 400, members), Status::Success);
    std::sort(members.begin(), members.end());
    expected = {FromUtf8(m_primary->Name()), FromUtf8(m_supplementary->Name())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(members, expected); // the primary member counts too

    EXPECT_EQ(GetLocalGroupMembers(u"", u"kvnosuchgroup", 400, members), Status::NoSuchGroup);
    EXPECT_EQ(GetGroupUsers(u"", u"kvnosuchgroup", 400, members), Status::NoSuchGroup);
    // Administrators exists on this computer, so the status can only come from the computer name.
    EXPECT_EQ(GetLocalGroupMembers(u"\\\\OTHERPC", u"Administrators", 400, members),
              Status::Unreachable);
}

} // namespace
