#include "TempRoot.h"
#include "TestAccount.h"

#include "platform/common/Text.h"
#include "platform/security/PasswdDatabase.h"
#include "platform/users/LoginDefs.h"
#include "platform/users/Users.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

using namespace platform;
using namespace securitytest;

namespace {

// As a preferred length this is the largest possible, so one call is expected to return
// everything.
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kFilter = FilterNormalAccount | FilterInterdomainTrustAccount;

TEST(LoginDefsTest, ReadsTheUidRange) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t min;
        uint32_t max;
    };
    // Values that cannot be used fall back to 1000 and 60000. "7x" is refused for its trailing
    // letter, and a minimum of 70000 is dropped because it exceeds the default maximum of 60000.
    const Case cases[] = {
        {"Debian's", "UID_MIN\t\t\t 1000\nUID_MAX\t\t\t60000\n", 1000, 60000},
        {"other values", "# comment\nUID_MIN 500\n  UID_MAX   30000  \nGID_MIN 9\n", 500, 30000},
        {"commented out", "#UID_MIN 500\n# UID_MAX 900\n", 1000, 60000},
        {"not a number", "UID_MIN many\nUID_MAX 7x\n", 1000, 60000},
        {"minimum above maximum", "UID_MIN 70000\n", 1000, 60000},
        {"empty", "", 1000, 60000},
        {"last line wins", "UID_MIN 500\nUID_MIN 600\n", 600, 60000},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.Path() + "/login.defs";
        std::ofstream(path) << c.text;
        const LoginDefs defs = LoginDefs::Read(path);
        EXPECT_EQ(defs.UidMin(), c.min) << c.name;
        EXPECT_EQ(defs.UidMax(), c.max) << c.name;
    }
    const LoginDefs missing = LoginDefs::Read("/nonexistent/login.defs");
    EXPECT_EQ(missing.UidMin(), 1000u);
    EXPECT_EQ(missing.UidMax(), 60000u);
}

// The normal accounts as the passwd database has them now, by name.
std::set<std::string> NormalAccountNames() {
    const LoginDefs defs = LoginDefs::Read();
    std::set<std::string> names;
    for (const auto& user : PasswdDatabase::AllUsers()) {
        // Root counts as normal although uid 0 lies below the range. The check by name keeps
        // nobody out even where UID_MAX is set high enough to include its uid.
        if ((user.uid == 0 || (user.uid >= defs.UidMin() && user.uid <= defs.UidMax())) &&
            user.name != "nobody") {
            names.insert(user.name);
        }
    }
    return names;
}

uint64_t RecordSize(const UserInfo10& info) {
    // Counts two bytes per UTF-16 unit and one more unit for each of the four strings. A record
    // with the name "root" and three empty strings comes to 16 + 2 * (4 + 4) = 32.
    return 16 + 2 * (info.name.size() + info.comment.size() + info.userComment.size() +
                     info.fullName.size() + 4);
}

class UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use
        // m_accounts without checking for null.
        ASSERT_TRUE(m_root.Ok());
        for (int i = 0; i < 3; ++i) {
            m_accounts.push_back(
                TestAccount::Create({{}, {}, "Test Person " + std::to_string(i) + ",Room 7,555"}));
            ASSERT_NE(m_accounts.back(), nullptr);
        }
    }

    // Reads the whole enumeration in batches; checks each batch's size.
    std::vector<UserInfo10> ReadAll(uint32_t preferred, int* batches = nullptr) {
        std::vector<UserInfo10> all;
        uint32_t resume = 0;
        int count = 0;
        Status status;
        do {
            std::vector<UserInfo10> batch;
            uint32_t total = 0;
            // resume goes in as the previous call left it. It starts at 0 for the first record and
            // has to be 0 again after the last batch.
            status = EnumerateUsers(u"", 10, kFilter, preferred, batch, total, resume);
            EXPECT_TRUE(status == Status::Success || status == Status::MoreData);
            // An empty batch with MoreData would mean a caller that makes no progress.
            EXPECT_FALSE(batch.empty() && status == Status::MoreData);
            EXPECT_GE(total, batch.size());
            uint64_t size = 0;
            for (const auto& info : batch) {
                size += RecordSize(info);
            }
            // Over the preferred length only when one record alone is larger.
            if (batch.size() > 1) {
                EXPECT_LE(size, preferred);
            }
            all.insert(all.end(), batch.begin(), batch.end());
            // The limit on the count ends the loop if the handle never reaches the end.
            ++count;
        } while (status == Status::MoreData && count < 100000);
        EXPECT_EQ(resume, 0u);
        if (batches != nullptr) {
            *batches = count;
        }
        return all;
    }

    TempRoot m_root;
    std::vector<std::unique_ptr<TestAccount>> m_accounts;
};

TEST_F(UsersTest, EveryBatchSizeReadsEveryAccountOnce) {
    // Other tests add and remove accounts meanwhile: the accounts present
    // before and after must all be read, each exactly once.
    const std::set<std::string> before = NormalAccountNames();
    // The lengths run from one too small for a single record, through several that cut the list at
    // different places, to one that takes the whole list.
    for (uint32_t preferred : {1u, 40u, 100u, 333u, 1600u, kAll}) {
        SCOPED_TRACE(preferred);
        int batches = 0;
        const std::vector<UserInfo10> all = ReadAll(preferred, &batches);
        const std::set<std::string> after = NormalAccountNames();
        std::map<std::string, int> seen;
        for (const auto& info : all) {
            ++seen[ToUtf8(info.name)];
        }
        for (const auto& [name, times] : seen) {
            EXPECT_EQ(times, 1) << name;
        }
        for (const auto& name : before) {
            // A name missing from the second reading may have been removed before the enumeration
            // reached it, so it is not required.
            if (after.count(name) != 0) {
                EXPECT_EQ(seen.count(name), 1u) << name;
            }
        }
        ASSERT_FALSE(all.empty());
        // Records come in uid order, which puts uid 0 first.
        EXPECT_EQ(all.front().name, u"root");
        EXPECT_EQ(seen.count("nobody"), 0u);
        EXPECT_EQ(seen.count("daemon"), 0u); // a system account
        if (preferred == kAll) {
            EXPECT_EQ(batches, 1);
        }
        if (preferred == 1) {
            // RecordSize is at least 16 + 2 * 4 = 24, so with a length of 1 no batch may hold two
            // records, and n records need about n calls.
            EXPECT_GE(batches, static_cast<int>(all.size()) - 1);
        }
    }
}

TEST_F(UsersTest, RecordsComeInUidOrderWithFullNames) {
    const std::vector<UserInfo10> all = ReadAll(kAll);
    std::vector<uint32_t> uids;
    for (const auto& info : all) {
        PasswdEntry entry;
        // An account removed since the enumeration is no longer found and is left out of the order
        // check.
        if (Succeeded(PasswdDatabase::FindUser(ToUtf8(info.name), entry))) {
            uids.push_back(entry.uid);
        }
    }
    // is_sorted accepts equal neighbours, so two names sharing a uid pass.
    EXPECT_TRUE(std::is_sorted(uids.begin(), uids.end()));
    for (size_t i = 0; i < m_accounts.size(); ++i) {
        const auto it = std::find_if(all.begin(), all.end(), [&](const UserInfo10& info) {
            return info.name == FromUtf8(m_accounts[i]->Name());
        });
        ASSERT_NE(it, all.end());
        // The full name is the first field of the GECOS text.
        EXPECT_EQ(it->fullName, FromUtf8("Test Person " + std::to_string(i)));
        EXPECT_EQ(it->comment, u"");
        EXPECT_EQ(it->userComment, u"");
    }
}

// The other accounts (system accounts, nobody) on request: alone, or with
// the normal ones in one uid order; never among the normal ones.
TEST_F(UsersTest, SystemAccountsComeOnlyWhenAskedFor) {
    PasswdEntry daemon;
    ASSERT_TRUE(Succeeded(PasswdDatabase::FindUser("daemon", daemon)));
    const LoginDefs defs = LoginDefs::Read();
    ASSERT_LT(daemon.uid, defs.UidMin());
    auto names = [](uint32_t filter) {
        std::vector<UserInfo10> users;
        uint32_t total = 0;
        uint32_t resume = 0;
        EXPECT_EQ(EnumerateUsers(u"", 10, filter, kAll, users, total, resume), Status::Success);
        std::vector<std::u16string> list;
        for (const UserInfo10& user : users)
            list.push_back(user.name);
        return list;
    };
    auto has = [](const std::vector<std::u16string>& list, const char16_t* name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    const std::vector<std::u16string> normal = names(kFilter);
    const std::vector<std::u16string> others = names(FilterSystemAccount);
    const std::vector<std::u16string> both = names(kFilter | FilterSystemAccount);
    EXPECT_TRUE(has(normal, u"root"));
    EXPECT_FALSE(has(normal, u"daemon"));
    EXPECT_FALSE(has(others, u"root"));
    EXPECT_TRUE(has(others, u"daemon"));
    EXPECT_TRUE(has(others, u"nobody"));
    EXPECT_EQ(both.size(), normal.size() + others.size());
    EXPECT_TRUE(has(both, u"daemon") && has(both, u"root"));

    std::vector<UserAccount> listed;
    ASSERT_EQ(ListLocalUsers(FilterSystemAccount, listed), Status::Success);
    ASSERT_EQ(listed.size(), others.size());
    EXPECT_FALSE(listed.front().sid.empty());
}

TEST_F(UsersTest, TheFirstBatchAndTheCountOfAll) {
    std::vector<UserInfo10> everything;
    uint32_t total = 0;
    uint32_t resume = 0;
    ASSERT_EQ(EnumerateUsers(u"", 10, kFilter, kAll, everything, total, resume), Status::Success);
    EXPECT_EQ(total, everything.size());

    // A small preferred length: fewer records, MoreData, a handle to go on with.
    std::vector<UserInfo10> first;
    // Back to 0, so that the next call starts from the first record.
    resume = 0;
    ASSERT_EQ(EnumerateUsers(u"", 10, kFilter, 1, first, total, resume), Status::MoreData);
    EXPECT_EQ(LastError(), Code(Status::MoreData));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, u"root");
    EXPECT_NE(resume, 0u);
    // total counts what is still to be read from the start, not just the one record returned.
    EXPECT_GE(total, 4u); // root and the three test accounts at least
}

// With a length of 1 each record arrives alone, so the account is deleted exactly between two
// calls. A handle that counted positions would fail here: once entry 5 is read and deleted, entry
// 6 moves into its place, and going on at 6 would skip it.
TEST_F(UsersTest, AnAccountRemovedDuringTheEnumerationHidesNoOther) {
    const std::u16string removed = FromUtf8(m_accounts[0]->Name());
    std::map<std::u16string, int> seen;
    uint32_t resume = 0;
    Status status;
    int calls = 0;
    do {
        std::vector<UserInfo10> batch;
        uint32_t total = 0;
        status = EnumerateUsers(u"", 10, kFilter, 1, batch, total, resume);
        for (const auto& info : batch) {
            ++seen[info.name];
            if (info.name == removed) {
                // Destroying the object runs userdel. The slot stays in the vector as null, so the
                // other two keep their indexes.
                m_accounts[0].reset(); // gone before the next batch is read
            }
        }
    } while (status == Status::MoreData && ++calls < 100000);
    // A name never read gets a count of 0 from operator[] and fails the comparison.
    EXPECT_EQ(seen[removed], 1);
    EXPECT_EQ(seen[FromUtf8(m_accounts[1]->Name())], 1);
    EXPECT_EQ(seen[FromUtf8(m_accounts[2]->Name())], 1);
}

TEST_F(UsersTest, RequestsThisLayerDoesNotServe) {
    std::vector<UserInfo10> users;
    // Starts at a value other than 0 to show that the call itself writes the 0 expected below.
    uint32_t total = 7;
    uint32_t resume = 0;
    EXPECT_EQ(EnumerateUsers(u"", 10, FilterInterdomainTrustAccount, kAll, users, total, resume),
              Status::Success);
    EXPECT_TRUE(users.empty());
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(EnumerateUsers(u"", 1, kFilter, kAll, users, total, resume),
              Status::InvalidParameter);
    // FIXME: other computers answer once the remote transport exists.
    EXPECT_EQ(EnumerateUsers(u"\\\\OTHERPC", 10, kFilter, kAll, users, total, resume),
              Status::Unreachable);
    EXPECT_EQ(
        EnumerateUsers(u"\\\\" + m_root.ComputerName(), 10, kFilter, kAll, users, total, resume),
        Status::Success);
}

TEST_F(UsersTest, TheCurrentUser) {
    std::u16string name;
    ASSERT_EQ(GetCurrentUserName(name), Status::Success);
    PasswdEntry self;
    // The effective uid decides the expected name, not the real one.
    ASSERT_EQ(PasswdDatabase::FindUid(geteuid(), self), Status::Success);
    EXPECT_EQ(name, FromUtf8(self.name));
    std::u16string on;
    ASSERT_EQ(GetUserNameOn(m_root.ComputerName(), on), Status::Success);
    EXPECT_EQ(on, name);
    // A marker that shows the output is left alone when the call fails.
    on = u"unchanged";
    EXPECT_EQ(GetUserNameOn(u"\\\\OTHERPC", on), Status::Unreachable);
    EXPECT_EQ(on, u"unchanged");
}

} // namespace
