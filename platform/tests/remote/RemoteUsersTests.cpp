// Users and groups of a second computer, and the account its bridge runs as.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/security/Security.h"
#include "platform/users/Users.h"

#include <algorithm>

using namespace platform;

namespace {

using RemoteUsers = RemoteFixture;

std::vector<std::u16string> AllUsers(const std::u16string& server, uint32_t batchBytes,
                                     int& calls) {
    std::vector<std::u16string> names;
    uint32_t resume = 0;
    Status s;
    calls = 0;
    do {
        std::vector<UserInfo10> batch;
        uint32_t total = 0;
        s = EnumerateUsers(server, 10, FilterNormalAccount, batchBytes, batch, total, resume);
        ++calls;
        for (const auto& user : batch) {
            names.push_back(user.name);
        }
        // Bounded only against a resume handle that never moves on: with
        // one account a call, a machine may need thousands (a benchmark's
        // accounts, for one).
    } while (s == Status::MoreData && calls < 100000);
    EXPECT_EQ(s, Status::Success);
    return names;
}

TEST_F(RemoteUsers, EnumerationComesInTheSameBatchesAsOnTheComputerItself) {
    int localCalls = 0;
    int remoteCalls = 0;
    // Both computers share this machine's accounts; the batches must match.
    // Other tests add and remove accounts meanwhile, so the comparison counts
    // only when the local list read before and after the remote one agree.
    std::vector<std::u16string> local;
    std::vector<std::u16string> remote;
    for (int attempt = 0; attempt < 50; ++attempt) {
        local = AllUsers(u"", 40, localCalls);
        remote = AllUsers(u"\\\\BETA", 40, remoteCalls);
        int afterCalls = 0;
        if (AllUsers(u"", 40, afterCalls) == local) {
            break;
        }
    }
    EXPECT_EQ(remote, local);
    EXPECT_EQ(remoteCalls, localCalls);
    ASSERT_FALSE(remote.empty());
    EXPECT_EQ(remote.front(), u"root");

    std::vector<UserInfo10> batch;
    uint32_t total = 0;
    uint32_t resume = 0;
    EXPECT_EQ(EnumerateUsers(u"BETA", 3, FilterNormalAccount, 4096, batch, total, resume),
              Status::InvalidParameter);
}

TEST_F(RemoteUsers, GroupsAreTheSecondComputersOwn) {
    // BETA's administrators are root and the members of a group that ALPHA
    // does not count: the answer must come from BETA's settings.
    AddSetting(m_beta, "admin_groups=daemon");
    AddSetting(m_alpha, "admin_groups=nosuchgroup");
    std::vector<std::u16string> beta;
    ASSERT_EQ(GetLocalGroupMembers(u"\\\\BETA", u"Administrators", 400, beta), Status::Success);
    std::vector<std::u16string> alpha;
    ASSERT_EQ(GetLocalGroupMembers(u"", u"Administrators", 400, alpha), Status::Success);
    EXPECT_NE(std::find(beta.begin(), beta.end(), u"daemon"), beta.end());
    EXPECT_EQ(std::find(alpha.begin(), alpha.end(), u"daemon"), alpha.end());
    std::vector<std::u16string> global;
    ASSERT_EQ(GetGroupUsers(u"BETA", u"Administrators", 400, global), Status::Success);
    EXPECT_EQ(global, beta);
    EXPECT_EQ(GetLocalGroupMembers(u"BETA", u"no-such-group-here", 400, beta), Status::NoSuchGroup);
}

TEST_F(RemoteUsers, TheUserThereIsTheAccountTheBridgeRunsAs) {
    std::u16string name;
    ASSERT_EQ(GetUserNameOn(u"\\\\BETA", name), Status::Success);
    EXPECT_EQ(name, u"root");
    EXPECT_EQ(GetUserNameOn(u"\\\\NOWHERE.invalid", name), Status::Unreachable);
}

TEST_F(RemoteUsers, AccountNamesAreLookedUpThere) {
    Sid sid;
    std::u16string domain;
    ASSERT_EQ(LookupAccountName(u"BETA", u"root", sid, domain), Status::Success);
    EXPECT_EQ(domain, u"BETA");
    EXPECT_EQ(LookupAccountName(u"BETA", u"BETA\\daemon", sid, domain), Status::Success);
    EXPECT_EQ(LookupAccountName(u"BETA", u"ALPHA\\daemon", sid, domain), Status::NoneMapped);
}

} // namespace
