#include "ServiceFixture.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/sync/Sync.h"
#include "platform/users/Users.h"
#include "service/AccountList.h"
#include "service/AccountListAccess.h"
#include "service/Messages.h"
#include "service/SharedObjects.h"
#include "store/AccountNames.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::Succeeded;

// Every account the layer enumerates, all batches.
std::vector<platform::UserInfo10> AllUsers() {
    // The resume value carries the position from one call to the next, so it lives outside the
    // loop while the batch is fresh each time. Any status but MoreData ends the loop, a failure
    // included, and what was gathered so far is returned.
    std::vector<platform::UserInfo10> all;
    uint32_t resume = 0;
    for (;;) {
        std::vector<platform::UserInfo10> batch;
        uint32_t total = 0;
        auto status = platform::EnumerateUsers(u"", 10, 0x000A, 1 << 20, batch, total, resume);
        all.insert(all.end(), batch.begin(), batch.end());
        if (status != platform::Status::MoreData) {
            return all;
        }
    }
}

// Adds root as the account to write entries for, since these tests need one that exists without
// creating it, and a lookup by name in a built list.
class AccountListTest : public ServiceFixture {
protected:
    // Writing a number that is already stored replaces that entry, which the rebuild test relies
    // on. The ASSERT leaves only this helper when it fails: the calling test is marked failed but
    // goes on.
    void WriteRootEntry(uint32_t number, const std::u16string& command) {
        uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F}, dow[1] = {0x7F}, hour[3] = {0xFF, 0xFF, 0xFF},
                minute[8] = {1}, month[2] = {0xFF, 0x0F};
        ASSERT_EQ(WriteEntry(u"root", number, command, dom, dow, hour, minute, month, 1, u"", 0,
                             u"", u"", u"", 0, 2, 0),
                  0);
    }

    // The name is compared exactly, letter case included. The pointer still belongs to the list,
    // so it must not be used after DestroyAccountList; look the account up again after a rebuild.
    const CTabEntry* Find(const TabEntryList& list, const std::u16string& name) {
        for (const auto& tab : list) {
            if (tab->AccountName == name) {
                return tab.get();
            }
        }
        return nullptr;
    }
};

// Other tests add and remove accounts at the same time; a build is compared
// with an enumeration that gave the same answer before and after it.
TEST_F(AccountListTest, EveryEnumeratedAccountBecomesARecordInOrder) {
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    std::vector<platform::UserInfo10> users;
    for (int attempt = 0; attempt < 20; ++attempt) {
        DestroyAccountList(access);
        const auto before = AllUsers();
        ASSERT_TRUE(GetValidAccounts(access));
        users = AllUsers();
        // The same count is not the same accounts: one may have gone and
        // another come meanwhile.
        const auto names = [](const std::vector<platform::UserInfo10>& list) {
            std::vector<std::u16string> found;
            for (const auto& user : list) {
                found.push_back(user.name);
            }
            return found;
        };
        if (names(before) == names(users)) {
            break;
        }
    }
    // Accounts whose names differ only in letter case (another test makes
    // such a pair) are left out, and keep their numbers.
    std::vector<std::u16string> names;
    for (const auto& user : users) {
        names.push_back(user.name);
    }
    const std::vector<std::u16string> twins = CaseTwins(names);
    std::vector<uint32_t> numbers;
    for (uint32_t i = 0; i < users.size(); ++i) {
        if (twins[i].empty()) {
            numbers.push_back(i);
        }
    }
    ASSERT_EQ(access.List()->size(), numbers.size());
    size_t position = 0;
    for (const auto& tab : *access.List()) {
        const uint32_t number = numbers[position++];
        EXPECT_EQ(tab->AccountNumber, number + 1);
        EXPECT_EQ(tab->AccountName, users[number].name);
        EXPECT_EQ(tab->FullName, users[number].fullName);
        EXPECT_TRUE(platform::IsValidSecurityDescriptor(&tab->SecurityDescriptor));
    }
}

// Entries are written but no permission is added, so the two flags must come out independently:
// Listed follows the stored entries, Allowed the permission, and the entries are loaded even
// without the latter.
TEST_F(AccountListTest, ListedButNotAllowedHasItsEntriesLoaded) {
    WriteRootEntry(1, u"true");
    WriteRootEntry(2, u"false");
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(GetValidAccounts(access));
    const CTabEntry* root = Find(*access.List(), u"root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Allowed, 0u);
    EXPECT_EQ(root->Listed, 1u);
    EXPECT_EQ(root->EntryList.size(), 2u);
}

// The service has nobody to answer the store's message boxes: each problem
// of the stored schedule is one warning per rebuild in the event log, with
// the account and the entry key, however many accounts meet it.
TEST_F(AccountListTest, ScheduleProblemsAreReportedOncePerRebuildEach) {
    WriteRootEntry(1, u"true");
    CreateKey(AccountPath(u"root") + u"\\7-broken"); // an entry key without its values
    // With this key gone the permissions cannot be read for any account, which is the problem that
    // could repeat per account. It must still give a single warning under the "every account"
    // label.
    ASSERT_TRUE(Succeeded(Hive().DeleteTree(AllowKey)));
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    for (int rebuild = 1; rebuild <= 2; ++rebuild) {
        DestroyAccountList(access);
        ASSERT_TRUE(GetValidAccounts(access));
        std::vector<std::vector<std::u16string>> warnings;
        // The events of earlier rebuilds are still in the log, so the expected counts grow with
        // the rebuild: one of each kind and 2 in total after the first, two of each and 4 in total
        // after the second.
        for (const auto& record : ServiceEvents()) {
            if (record.eventId == MsgScheduleProblem) {
                EXPECT_EQ(record.type, platform::EventWarning);
                warnings.push_back(record.strings);
            }
        }
        const std::vector<std::u16string> allow = {ServiceName, u"(every account)", AllowKey,
                                                   u"Error Code RS0008"};
        const std::vector<std::u16string> entry = {
            ServiceName, u"root", u"7-broken",
            u"Invalid kelvedit registry entries!  Please re-install kelvand!"};
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), allow), rebuild);
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), entry), rebuild);
        EXPECT_EQ(warnings.size(), 2u * rebuild);
    }
    EXPECT_TRUE(m_messages.Texts().empty());
    const CTabEntry* root = Find(*access.List(), u"root");
    ASSERT_NE(root, nullptr);
    // The broken key is dropped on its own; the sound entry beside it is still loaded.
    EXPECT_EQ(root->EntryList.size(), 1u);
}

// Two Unix accounts whose names differ only in letter case, as
// `useradd --badname` makes them; removed again by the destructor.
class CaseTwinAccounts {
public:
    CaseTwinAccounts() {
        // A pid alone is no unique name: a pid comes round again soon on a
        // busy machine, while a pair an ended run could not remove is left.
        const std::string lower = "tw" + UniqueAccountName();
        std::string upper = lower;
        upper[0] = 'T';
        upper[1] = 'W';
        m_names = {lower, upper};
        m_created = true;
        for (const auto& name : m_names) {
            m_created = m_created && RunShellWithRetries("useradd --badname -M -N -s /bin/sh " +
                                                         name + " >/dev/null 2>&1");
        }
    }
    ~CaseTwinAccounts() {
        for (const auto& name : m_names) {
            RunShellWithRetries("userdel " + name + " >/dev/null 2>&1 || ! id " + name +
                                " >/dev/null 2>&1");
        }
    }
    bool IsCreated() const { return m_created; }
    std::u16string Name(int i) const { return platform::FromUtf8(m_names[i]); }

private:
    std::vector<std::string> m_names;
    bool m_created = false;
};

// The registry would give both one schedule and one permission: both are
// left out of the list, and one warning names both.
TEST_F(AccountListTest, AccountsWhoseNamesDifferOnlyInCaseAreBothLeftOut) {
    CaseTwinAccounts twins;
    ASSERT_TRUE(twins.IsCreated());
    ASSERT_EQ(AddAllowedAccount(twins.Name(0), u""), 0);
    uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F}, dow[1] = {0x7F}, hour[3] = {0xFF, 0xFF, 0xFF},
            minute[8] = {1}, month[2] = {0xFF, 0x0F};
    ASSERT_EQ(WriteEntry(twins.Name(0), 1, u"true", dom, dow, hour, minute, month, 1, u"", 0, u"",
                         u"", u"", 0, 2, 0),
              0);
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(GetValidAccounts(access));
    EXPECT_EQ(Find(*access.List(), twins.Name(0)), nullptr);
    EXPECT_EQ(Find(*access.List(), twins.Name(1)), nullptr);
    EXPECT_NE(Find(*access.List(), u"root"), nullptr);
    // Other runs on this machine may have a pair of their own just now: only
    // the warnings that name one of ours count.
    std::vector<platform::EventRecord> warnings;
    for (const auto& record : ServiceEvents()) {
        const auto& named = record.strings;
        if (record.eventId == MsgAccountNamesCollide &&
            (std::find(named.begin(), named.end(), twins.Name(0)) != named.end() ||
             std::find(named.begin(), named.end(), twins.Name(1)) != named.end())) {
            warnings.push_back(record);
        }
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].type, platform::EventWarning);
    ASSERT_EQ(warnings[0].strings.size(), 3u);
    const std::set<std::u16string> named = {warnings[0].strings[1], warnings[0].strings[2]};
    EXPECT_EQ(named, (std::set<std::u16string>{twins.Name(0), twins.Name(1)}));
}

// The reverse of the listed but not allowed case: permission is given and no entry is written, so
// the record exists with an empty entry list.
TEST_F(AccountListTest, AllowedWithoutMarkerHasNoEntries) {
    ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(GetValidAccounts(access));
    const CTabEntry* root = Find(*access.List(), u"root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Allowed, 1u);
    EXPECT_EQ(root->Listed, 0u);
    EXPECT_TRUE(root->EntryList.empty());
}

TEST_F(AccountListTest, DestroyEmptiesAndTheSameListIsRefilled) {
    WriteRootEntry(1, u"true");
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(GetValidAccounts(access));
    // Kept across the destroy and the refill to show that the list object stays the same and only
    // its records go.
    TabEntryList* list = access.List();
    ASSERT_FALSE(list->empty());
    EXPECT_TRUE(DestroyAccountList(access));
    EXPECT_TRUE(list->empty());
    ASSERT_TRUE(GetValidAccounts(access));
    EXPECT_EQ(access.List(), list);
    ASSERT_NE(Find(*list, u"root"), nullptr);
    EXPECT_EQ(Find(*list, u"root")->EntryList.size(), 1u);
}

// A build reads the registry as it is when the build begins: whatever was
// written since the last one, by this process or another, shows.
TEST_F(AccountListTest, EachRebuildSeesEveryWriteSinceTheLastOne) {
    WriteRootEntry(1, u"first");
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    // Empties, refills and returns root's commands in list order. A missing root and a root
    // without entries both give an empty result. The check inside is an EXPECT because a gtest
    // ASSERT cannot be used in a function that returns a value.
    const auto rebuilt = [&] {
        DestroyAccountList(access);
        EXPECT_TRUE(GetValidAccounts(access));
        std::vector<std::u16string> commands;
        if (const CTabEntry* root = Find(*access.List(), u"root")) {
            for (const auto& entry : root->EntryList) {
                commands.push_back(entry->CmdString);
            }
        }
        return commands;
    };
    ASSERT_EQ(rebuilt(), std::vector<std::u16string>{u"first"});
    struct Case {
        const char* what;
        std::function<void()> write;
        std::vector<std::u16string> commands;
    };
    // The cases run in this order and each starts from what the one before left stored, so moving
    // or removing one changes the results expected after it.
    const Case cases[] = {
        {"a changed entry", [&] { WriteRootEntry(1, u"changed"); }, {u"changed"}},
        {"an entry more", [&] { WriteRootEntry(2, u"second"); }, {u"changed", u"second"}},
        {"an entry deleted",
         [&] { ASSERT_EQ(DeleteEntryKey(u"root", u"1", u""), 0); },
         {u"second"}},
        {"the last entry and the account's key deleted",
         [&] {
             ASSERT_EQ(DeleteEntryKey(u"root", u"2", u""), 0);
             ASSERT_EQ(DeleteAccountEntries(u"root", u""), 0);
         },
         {}},
        {"the account's entries made again", [&] { WriteRootEntry(3, u"again"); }, {u"again"}},
        {"another process",
         [&] {
             // The child writes entry 3 from its own process and leaves with _exit, so it runs
             // none of the test program's exit handlers or destructors. Its exit code is
             // WriteEntry's result, and the parent waits for 0 before rebuilding.
             const pid_t child = fork();
             if (child == 0) {
                 uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F}, dow[1] = {0x7F},
                         hour[3] = {0xFF, 0xFF, 0xFF}, minute[8] = {1}, month[2] = {0xFF, 0x0F};
                 _exit(WriteEntry(u"root", 3, u"elsewhere", dom, dow, hour, minute, month, 1, u"",
                                  0, u"", u"", u"", 0, 2, 0));
             }
             int status = -1;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         },
         {u"elsewhere"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        EXPECT_EQ(rebuilt(), c.commands);
    }
    DestroyAccountList(access);
    access.DeleteList();
}

// Accounts whose records fill more than one enumeration batch are all read:
// a single request would have dropped those after the first 1600 bytes.
TEST_F(AccountListTest, AccountsBeyondTheFirstBatchAreKept) {
    // At two bytes a character, each full name alone takes 600 bytes: two make 1200, and the third
    // passes 1600 with 1800. Four such accounts therefore cannot fit in one batch of that size,
    // whatever other accounts exist.
    const std::string longName(300, 'L');
    // The vector owns the accounts, so they last until the test ends and are still there when the
    // list is built and checked.
    std::vector<std::unique_ptr<TestUser>> users;
    for (int i = 0; i < 4; ++i) {
        users.push_back(std::make_unique<TestUser>(longName));
        ASSERT_TRUE(users.back()->IsCreated());
    }
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(GetValidAccounts(access));
    for (const auto& user : users) {
        const CTabEntry* tab = Find(*access.List(), platform::FromUtf8(user->Name()));
        ASSERT_NE(tab, nullptr) << user->Name();
        EXPECT_EQ(tab->FullName, platform::FromUtf8(longName));
    }
}

// An account removed between the enumeration and its record's build gets no
// record, and the accounts after it still get theirs: other programs remove
// accounts at any moment, and one such removal must not end the service or
// its rebuilds.
TEST_F(AccountListTest, AccountRemovedSinceTheEnumerationIsLeftOut) {
    WriteRootEntry(1, u"true");
    // Stands in for a real enumeration, with the vanished account placed first to show that the
    // one after it is still reached.
    const std::vector<platform::UserInfo10> enumerated = {
        {u"kvgone-no-such-account", u"", u"", u"Gone"},
        {u"root", u"", u"", u"root"},
    };
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(AddAccountRecords(access, enumerated));
    ASSERT_EQ(access.List()->size(), 1u);
    const CTabEntry& root = *access.List()->front();
    EXPECT_EQ(root.AccountName, u"root");
    // Root keeps the number of its place in the enumeration, 2, although it is the only record.
    EXPECT_EQ(root.AccountNumber, 2u);
    EXPECT_EQ(root.EntryList.size(), 1u);
    EXPECT_TRUE(platform::IsValidSecurityDescriptor(&root.SecurityDescriptor));
    const auto ids = ServiceEventIds();
    // A vanished account is an expected event, so it must not be logged as a failure to build
    // process security.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), MsgNoProcessSecurity), 0);
}

// The list is out of reach for a thread that does not own CronFileMutex.
TEST_F(AccountListTest, AccessWithoutOwningTheMutexReachesNothing) {
    {
        // The list outlives the access that created it: the owner further down reaches it after
        // this scope has ended.
        AccountListAccess setup = AccountListAccess::WithoutWorkers();
        setup.CreateList();
    }
    auto mutex = platform::NamedMutex::CreateOrOpen(u"CronFileMutex", false);
    ASSERT_TRUE(mutex);
    // Built before the wait below, while this thread does not own the mutex, so it has no list to
    // give and a build through it fails.
    AccountListAccess stranger = AccountListAccess::Owning(mutex);
    EXPECT_EQ(stranger.List(), nullptr);
    EXPECT_FALSE(GetValidAccounts(stranger));

    // Ownership has to be taken before the next Owning call. The wait is limited to a second, so a
    // mutex held elsewhere fails the test instead of hanging it.
    ASSERT_EQ(platform::WaitForObject(*mutex, 1000).status, platform::WaitStatus::Signalled);
    AccountListAccess owner = AccountListAccess::Owning(mutex);
    EXPECT_NE(owner.List(), nullptr);
    // Releasing through the access gives up the mutex and the list together, so the same object
    // reaches nothing afterwards.
    owner.ReleaseMutex();
    EXPECT_FALSE(mutex->OwnedByCaller());
    EXPECT_EQ(owner.List(), nullptr);
}

// A rebuild that cannot read an account's schedule (a damaged page) keeps
// the account's record of the build before, entries and all, and logs the
// registry's code, where it used to drop every entry of the account.
TEST_F(AccountListTest, AScheduleThatCannotBeReadKeepsTheEntriesOfTheBuildBefore) {
    for (uint32_t number = 1; number <= 300; ++number) {
        WriteRootEntry(number, u"echo " + platform::FromUtf8(std::to_string(number)) +
                                   std::u16string(200, u'x'));
    }
    const std::vector<platform::UserInfo10> users = {{u"root", u"", u"", u"root"}};
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    access.CreateList();
    ASSERT_TRUE(AddAccountRecords(access, users));
    ASSERT_EQ(access.List()->size(), 1u);
    ASSERT_EQ(access.List()->front()->EntryList.size(), 300u);
    TabEntryList previous;
    previous.splice(previous.end(), *access.List());

    std::string why;
    if (!ZeroNewestValuePage(why)) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(AddAccountRecords(access, users, &previous));
    ASSERT_EQ(access.List()->size(), 1u);
    EXPECT_EQ(access.List()->front()->AccountName, u"root");
    EXPECT_EQ(access.List()->front()->EntryList.size(), 300u);
    EXPECT_TRUE(previous.empty());
    std::vector<platform::EventRecord> errors;
    for (const auto& record : ServiceEvents()) {
        if (record.eventId == MsgScheduleUnreadable) {
            errors.push_back(record);
        }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, platform::EventError);
    ASSERT_EQ(errors[0].strings.size(), 3u);
    EXPECT_EQ(errors[0].strings[1], u"root");
    EXPECT_EQ(errors[0].strings[2],
              u"The configuration registry database is corrupt. (error 1015)");

    // Without a build before, the account is there with nothing read.
    access.List()->clear();
    ASSERT_TRUE(AddAccountRecords(access, users));
    ASSERT_EQ(access.List()->size(), 1u);
    EXPECT_TRUE(access.List()->front()->EntryList.empty());
    EXPECT_FALSE(platform::Succeeded(access.List()->front()->ReadFailure));
}

} // namespace
