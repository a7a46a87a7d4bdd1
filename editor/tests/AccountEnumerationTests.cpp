#include "EditorFixture.h"

#include "editor/AccountEnumeration.h"
#include "editor/CKelveditDoc.h"
#include "platform/common/Text.h"

#include <algorithm>

namespace {

// A server with more accounts than one 1600-byte batch holds. It sizes its
// batches as the platform does and records what it was asked.
struct FakeServer {
    std::vector<platform::UserInfo10> accounts;
    // One handle for each call, the failing one included.
    std::vector<uint32_t> resumeHandlesSeen;
    int failOnCall = -1; // this call (0-based) fails
    int calls = 0;
    bool askedRightly = true;
};
// Global because FakeBatch is a plain function and has no other place for its state.
FakeServer g_server;

// 16 fixed bytes plus 2 for each UTF-16 unit, with a terminator for each of the four strings.
// "user0" with "Full Name Of User 0" takes 16 + 2 * (5 + 19 + 4) = 72 bytes; from user10 on it is
// 76.
uint32_t RecordSize(const platform::UserInfo10& user) {
    return 16 + 2 * static_cast<uint32_t>(user.name.size() + user.comment.size() +
                                          user.userComment.size() + user.fullName.size() + 4);
}

platform::Status FakeBatch(const std::u16string& server, uint32_t level, uint32_t filter,
                           uint32_t preferredMaxLength, std::vector<platform::UserInfo10>& users,
                           uint32_t& totalEntries, uint32_t& resumeHandle) {
    // One wrong call turns this false for good, so a single check at the end of a test covers
    // every call.
    g_server.askedRightly = g_server.askedRightly && server == u"\\\\EDITORTEST" && level == 10 &&
                            filter == 0x000A && preferredMaxLength == 1600;
    g_server.resumeHandlesSeen.push_back(resumeHandle);
    // Compares before counting, so the first call is 0; the default of -1 matches none.
    if (g_server.calls++ == g_server.failOnCall) {
        return platform::Status::Unreachable;
    }
    uint32_t used = 0;
    size_t next = resumeHandle;
    while (next < g_server.accounts.size()) {
        uint32_t size = RecordSize(g_server.accounts[next]);
        // An empty list accepts its first record whatever the size, so one record larger than the
        // limit cannot stop the enumeration from advancing.
        if (!users.empty() && used + size > preferredMaxLength) {
            break;
        }
        users.push_back(g_server.accounts[next++]);
        used += size;
    }
    totalEntries = static_cast<uint32_t>(g_server.accounts.size());
    resumeHandle = static_cast<uint32_t>(next);
    return next < g_server.accounts.size() ? platform::Status::MoreData : platform::Status::Success;
}

class AccountEnumerationTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // The global outlives each test, so its counters and failOnCall are reset here.
        g_server = FakeServer();
        for (int i = 0; i < 90; ++i) {
            platform::UserInfo10 user;
            user.name = platform::FromUtf8("user" + std::to_string(i));
            user.fullName = platform::FromUtf8("Full Name Of User " + std::to_string(i));
            g_server.accounts.push_back(user);
        }
    }
};

TEST_F(AccountEnumerationTest, ContinuesWithTheResumeHandleUntilTheLastBatch) {
    std::vector<platform::UserInfo10> accounts;
    // The first batch holds 21 accounts (10 * 72 + 11 * 76 = 1556 bytes) and later ones 21 at
    // most, so the handles run 0, 21, 42, 63, 84 in five calls.
    ASSERT_EQ(EnumerateAccountsInBatches(u"\\\\EDITORTEST", accounts, &FakeBatch),
              platform::Status::Success);
    ASSERT_EQ(accounts.size(), 90u);
    for (size_t i = 0; i < accounts.size(); ++i) {
        EXPECT_EQ(accounts[i].name, g_server.accounts[i].name) << i;
    }
    EXPECT_TRUE(g_server.askedRightly);
    // One batch of 1600 bytes would have held only the first few dozen.
    EXPECT_GT(g_server.calls, 2);
    EXPECT_EQ(g_server.resumeHandlesSeen.front(), 0u);
    EXPECT_TRUE(
        std::is_sorted(g_server.resumeHandlesSeen.begin(), g_server.resumeHandlesSeen.end()));
}

TEST_F(AccountEnumerationTest, FailingBatchKeepsWhatWasRead) {
    // The second call fails, so the 21 accounts of the first batch are what remains.
    g_server.failOnCall = 1;
    std::vector<platform::UserInfo10> accounts;
    EXPECT_EQ(EnumerateAccountsInBatches(u"\\\\EDITORTEST", accounts, &FakeBatch),
              platform::Status::Unreachable);
    EXPECT_FALSE(accounts.empty());
    EXPECT_LT(accounts.size(), 90u);
}

TEST_F(AccountEnumerationTest, DocumentListsEveryAccountNumberedInOrder) {
    // The lambda gives the batch enumeration the two-parameter form that Create takes.
    std::unique_ptr<CKelveditDoc> doc =
        CKelveditDoc::Create([](const std::u16string& server, auto& accounts) {
            return EnumerateAccountsInBatches(server, accounts, &FakeBatch);
        });
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->Accounts().size(), 90u);
    uint32_t number = 0;
    for (const auto& account : doc->Accounts()) {
        ++number;
        EXPECT_EQ(account->AccountNumber, number);
        EXPECT_EQ(account->AccountName, g_server.accounts[number - 1].name);
        EXPECT_EQ(account->FullName, g_server.accounts[number - 1].fullName);
    }
    EXPECT_TRUE(TakeMessages().empty());
}

// Other programs may add and remove system users meanwhile, so the real
// enumeration is only checked for what holds at any moment.
TEST_F(AccountEnumerationTest, PlatformEnumerationListsTheComputersAccountsOnce) {
    std::vector<platform::UserInfo10> accounts;
    ASSERT_EQ(EnumerateAllAccounts(u"\\\\EDITORTEST", accounts), platform::Status::Success);
    EXPECT_TRUE(std::any_of(accounts.begin(), accounts.end(),
                            [](const platform::UserInfo10& u) { return u.name == u"root"; }));
    std::vector<std::u16string> names;
    for (const platform::UserInfo10& account : accounts) {
        names.push_back(account.name);
    }
    // adjacent_find compares neighbours only, so equal names have to be brought together first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

} // namespace

namespace {

// The computer's other accounts (system accounts such as daemon) come after
// the normal ones, and only those that hold entries or are allowed: an
// account without either has nothing for the tree.
TEST_F(AccountEnumerationTest, OtherAccountsFollowOnceTheyHaveASchedule) {
    const std::u16string server = std::u16string(u"\\\\") + Computer;
    auto names = [&] {
        std::vector<platform::UserInfo10> accounts;
        EXPECT_EQ(EnumerateAllAccounts(server, accounts), platform::Status::Success);
        std::vector<std::u16string> list;
        for (const platform::UserInfo10& account : accounts)
            list.push_back(account.name);
        return list;
    };
    auto at = [](const std::vector<std::u16string>& list, const char16_t* name) {
        return std::find(list.begin(), list.end(), name) - list.begin();
    };
    const std::vector<std::u16string> before = names();
    ASSERT_LT(at(before, u"root"), static_cast<long>(before.size()));
    EXPECT_EQ(at(before, u"daemon"), static_cast<long>(before.size()));
    EXPECT_EQ(at(before, u"bin"), static_cast<long>(before.size()));

    WriteTestEntry(u"daemon", 1, u"/usr/bin/true");
    AllowInRegistry(u"bin");
    // Last, in uid order (daemon 1, bin 2), whatever normal accounts other
    // tests add meanwhile.
    const std::vector<std::u16string> after = names();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[after.size() - 2], u"daemon");
    EXPECT_EQ(after.back(), u"bin");
}

} // namespace
