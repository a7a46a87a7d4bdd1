/*
 * Checks how CTabEntry keeps an account's entries in memory and in the registry of the fixture's
 * own computer. Many tests save through one record and load into a fresh one, so the values
 * compared come from the registry and not from the writer's memory. An account has a marker value
 * in EntriesKey and a key of its own with a subkey for each entry; the tests remove one or the
 * other to reach the odd states. TakeMessages also forgets the boxes it returns, so where it is
 * called decides which operation a box is counted against. The number, lookup and record tests
 * work in memory and need no fixture.
 */
#include "StoreFixture.h"

#include "platform/common/Text.h"
#include "store/EntryRegistry.h"
#include "store/TabEntry.h"

#include <random>
#include <set>

namespace {

using Texts = std::vector<std::u16string>;

class TabEntryTest : public StoreFixture {
protected:
    // Adds a new entry with a command and saves it.
    CCronEntry& AddSaved(CTabEntry& tab, const std::u16string& command) {
        // The caller sets AccountName first, because the entry is saved beneath that account. The
        // returned reference is good only while the entry stays in the list, which owns it.
        tab.AddNewEntry(std::make_unique<CCronEntry>());
        CCronEntry& entry = *tab.EntryList.back();
        entry.CmdString = command;
        // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this function
        // returns a reference.
        EXPECT_EQ(tab.SaveEntry(entry, u""), 0);
        return entry;
    }
};

TEST_F(TabEntryTest, NewEntryGetsTheDefaults) {
    CTabEntry tab;
    // The entry comes in with leftovers from earlier use, so the checks below show that
    // AddNewEntry resets it and does not merely rely on a fresh object.
    auto entry = std::make_unique<CCronEntry>();
    entry->CmdString = u"old";
    entry->Password = u"old";
    entry->PasswordSealed = 1;
    entry->Schedule()[9] = 0xFF;
    entry->Priority = 0;
    entry->Impersonate = 1;
    EXPECT_EQ(tab.AddNewEntry(std::move(entry)), 0);
    ASSERT_EQ(tab.EntryList.size(), 1u);
    const CCronEntry& e = *tab.EntryList.front();
    EXPECT_GE(e.EntryNumber, 1u);
    EXPECT_LE(e.EntryNumber, 65535u);
    // The key name is the number in decimal, so entry 12 is kept under the key 12.
    EXPECT_EQ(e.KeyName, platform::FromUtf8(std::to_string(e.EntryNumber)));
    EXPECT_EQ(e.Enabled, 1u);
    EXPECT_EQ(e.Priority, 2u);
    EXPECT_EQ(e.Impersonate, 0u);
    EXPECT_EQ(e.Interact, 0u);
    EXPECT_TRUE(e.CmdString.empty());
    EXPECT_TRUE(e.Password.empty());
    EXPECT_EQ(e.PasswordSealed, 0u);
    for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i)
        EXPECT_EQ(e.Schedule()[i], 0) << i;
}

// A new entry runs as its account, as cron runs a crontab's lines, except
// root's, which the service runs as root anyway; the other optional values
// start from nothing.
TEST_F(TabEntryTest, NewEntryRunsAsItsAccountUnlessRoot) {
    for (const char16_t* account : {u"alice", u"root"}) {
        CTabEntry tab;
        tab.AccountName = account;
        auto entry = std::make_unique<CCronEntry>();
        // Set beforehand so that the 0 and the empty text expected below can only come from a
        // reset.
        entry->TimeLimit = 5;
        entry->SetDescription(u"old");
        ASSERT_EQ(tab.AddNewEntry(std::move(entry)), 0);
        const CCronEntry& e = *tab.EntryList.front();
        EXPECT_EQ(e.RunAsOwner, std::u16string(account) == u"root" ? 0u : 1u);
        EXPECT_EQ(e.TimeLimit, 0u);
        EXPECT_EQ(e.Description(), u"");
    }
}

TEST_F(TabEntryTest, AddNewEntryWritesNothing) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    tab.AddNewEntry(std::make_unique<CCronEntry>());
    // Adding changes memory alone; the account's key and marker first appear when SaveEntry runs.
    EXPECT_FALSE(KeyExists(AccountPath(u"alice")));
    EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
}

TEST_F(TabEntryTest, CopiedSettingsLeaveNumberKeyAndEnabled) {
    CTabEntry tab;
    tab.AddNewEntry(std::make_unique<CCronEntry>());
    CCronEntry& target = *tab.EntryList.back();
    CCronEntry source;
    source.EntryNumber = 999;
    source.KeyName = u"999";
    source.Enabled = 0;
    source.CmdString = u"report";
    // Every schedule byte gets a value different from its neighbours (1, 2, 3 and so on), so a
    // mask copied to the wrong place would not compare equal.
    for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i)
        source.Schedule()[i] = static_cast<uint8_t>(i + 1);
    source.Impersonate = 1;
    source.UserName = u"bob";
    source.Domain = u"HOME";
    // The password text and its PasswordSealed flag have to travel together, because the flag
    // tells which form the text is in.
    source.Password = u"sealed-form";
    source.PasswordSealed = 1;
    source.Priority = 1;
    source.Interact = 1;
    // Noted before the copy, since the source carries 999 for both and would overwrite them if the
    // copy took too much.
    const uint32_t number = target.EntryNumber;
    const std::u16string keyName = target.KeyName;

    EXPECT_EQ(tab.CopyEntrySettings(target, source), 0);
    EXPECT_EQ(target.EntryNumber, number);
    EXPECT_EQ(target.KeyName, keyName);
    EXPECT_EQ(target.Enabled, 1u);
    EXPECT_EQ(target.CmdString, u"report");
    EXPECT_TRUE(std::equal(target.Schedule(), target.Schedule() + 18, source.Schedule()));
    EXPECT_EQ(target.Impersonate, 1u);
    EXPECT_EQ(target.UserName, u"bob");
    EXPECT_EQ(target.Domain, u"HOME");
    EXPECT_EQ(target.Password, u"sealed-form");
    EXPECT_EQ(target.PasswordSealed, 1u);
    EXPECT_EQ(target.Priority, 1u);
    EXPECT_EQ(target.Interact, 1u);
}

TEST_F(TabEntryTest, InitAccountWithoutMarkerIsNotListedWhateverKeysExist) {
    CTabEntry writer;
    writer.AccountName = u"alice";
    AddSaved(writer, u"one");
    // Only the marker goes; the account key and its entry remain, so there is something to find
    // that the load must leave alone.
    DeleteValue(EntriesKey, u"alice");

    CTabEntry tab;
    // InitAccount returns 1 here, for a listed account and for an unreachable computer alike, so
    // the outcome has to be read from the flags and the list.
    EXPECT_EQ(tab.InitAccount(u"alice", u"Alice Liddell", 3, u""), 1);
    EXPECT_EQ(tab.AccountName, u"alice");
    EXPECT_EQ(tab.FullName, u"Alice Liddell");
    EXPECT_EQ(tab.AccountNumber, 3u);
    EXPECT_EQ(tab.IsListed(), 0u);
    EXPECT_EQ(tab.IsAllowed(), 0u);
    EXPECT_TRUE(tab.EntryList.empty());
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TabEntryTest, InitAccountNotAllowedStillLoadsItsEntries) {
    CTabEntry writer;
    writer.AccountName = u"alice";
    AddSaved(writer, u"one");
    AddSaved(writer, u"two");

    CTabEntry tab;
    EXPECT_EQ(tab.InitAccount(u"alice", u"", 1, u""), 1);
    EXPECT_EQ(tab.IsListed(), 1u);
    EXPECT_EQ(tab.IsAllowed(), 0u);
    ASSERT_EQ(tab.EntryList.size(), 2u);
    EXPECT_EQ(tab.EntryList.front()->CmdString, u"one");

    // Being allowed is independent of having entries. A second record is loaded because the flag
    // is read from the registry at load time.
    ASSERT_EQ(AddAllowedAccount(u"alice", u""), 0);
    CTabEntry again;
    again.InitAccount(u"alice", u"", 1, u"");
    EXPECT_EQ(again.IsAllowed(), 1u);
}

// A build reads every account's entries at once and hands each account its
// part: each record, and each message, is what the account's own read gives,
// for an entry that does not fit, an account key spelled in other letter
// case, a marker without its account key, and an account without a marker.
TEST_F(TabEntryTest, EntriesReadForEveryAccountAtOnceAreWhatEachAccountsOwnReadGives) {
    for (const char16_t* account : {u"alice", u"bob", u"Carol", u"erin"}) {
        CTabEntry writer;
        writer.AccountName = account;
        AddSaved(writer, std::u16string(account) + u" one");
        AddSaved(writer, std::u16string(account) + u" two");
    }
    // The path counts on one of alice's entries having the number 1. Ten bytes are more than Hour
    // holds, so that entry is refused with a message while her other one still loads.
    SetBinary(AccountPath(u"alice") + u"\\1", u"Hour", std::vector<uint8_t>(10, 0xFF));
    // bob keeps his marker but loses his key, while dave below gets a marker without ever having
    // had a key; erin is the reverse, with entries but no marker.
    DeleteTree(AccountPath(u"bob"));
    DeleteValue(EntriesKey, u"erin");
    ASSERT_EQ(MarkAccountEntries(u"dave", u""), 0);
    // The marker names the account as it is spelled; its key may differ.
    DeleteValue(EntriesKey, u"Carol");
    ASSERT_EQ(MarkAccountEntries(u"CAROL", u""), 0);
    ASSERT_EQ(AddAllowedAccount(u"CAROL", u""), 0);

    // Read once, after all the changes above, because the same object then serves every account in
    // the loop.
    AllAccountEntries all;
    ASSERT_TRUE(all.Read(u""));
    for (const char16_t* account : {u"alice", u"bob", u"CAROL", u"dave", u"erin"}) {
        CTabEntry own;
        own.InitAccount(account, u"", 1, u"");
        // Taken between the two loads; otherwise the boxes of both would land in one list and
        // could not be compared.
        const Texts ownMessages = TakeMessages();
        CTabEntry shared;
        shared.InitAccount(account, u"", 1, u"", &all);
        EXPECT_EQ(TakeMessages(), ownMessages) << platform::ToUtf8(account);
        EXPECT_EQ(shared.Allowed, own.Allowed) << platform::ToUtf8(account);
        EXPECT_EQ(shared.Listed, own.Listed) << platform::ToUtf8(account);
        // The sizes must match before going on, since the loop below advances ownEntry without
        // testing for the end of its list.
        ASSERT_EQ(shared.EntryList.size(), own.EntryList.size()) << platform::ToUtf8(account);
        auto ownEntry = own.EntryList.begin();
        for (const auto& entry : shared.EntryList) {
            EXPECT_EQ(entry->KeyName, (*ownEntry)->KeyName);
            EXPECT_EQ(entry->CmdString, (*ownEntry)->CmdString);
            EXPECT_TRUE(std::equal(entry->Schedule(), entry->Schedule() + CCronEntry::ScheduleSize,
                                   (*ownEntry)->Schedule()));
            ++ownEntry;
        }
    }
    // What each case shows, so the comparison above compares something.
    CTabEntry carol;
    carol.InitAccount(u"CAROL", u"", 1, u"");
    // Both entries were saved under the key Carol and are found through the marker CAROL, so the
    // key is looked up without regard to letter case.
    EXPECT_EQ(carol.EntryList.size(), 2u);
    CTabEntry alice;
    alice.InitAccount(u"alice", u"", 1, u"");
    EXPECT_EQ(alice.EntryList.size(), 1u);
    // The loop has taken its own messages, so the single box left here belongs to the loads just
    // above, for alice's refused entry.
    EXPECT_EQ(TakeMessages(), Texts{InvalidRegistryText});
}

TEST_F(TabEntryTest, InitAccountOnAnUnreachableComputer) {
    CTabEntry tab;
    EXPECT_EQ(tab.InitAccount(u"alice", u"", 1, FarComputer), 1);
    // A failed read counts as no, so the flags look the same as for an account with nothing
    // stored. Only the boxes tell the two apart.
    EXPECT_EQ(tab.Allowed, 0u);
    EXPECT_EQ(tab.Listed, 0u);
    EXPECT_EQ(TakeMessages(), (Texts{ErrorText(u"RS0007"), ErrorText(u"RS0011")}));
}

TEST_F(TabEntryTest, DeleteEntryOfAnUnknownNumberChangesNothing) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    CCronEntry& entry = AddSaved(tab, u"one");
    // The list holds a single entry, so the next number up is unused, even if it falls beyond the
    // range.
    const uint32_t unused = entry.EntryNumber + 1;
    EXPECT_EQ(tab.DeleteEntry(unused, 1, u""), 1);
    EXPECT_EQ(tab.EntryList.size(), 1u);
    EXPECT_TRUE(KeyExists(EntryPath(u"alice", entry.EntryNumber)));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TabEntryTest, DeletingTheLastEntryRemovesMarkerAndAccountKey) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    // The number is copied out of the entry, because the deletion below removes the entry from the
    // list that owns it and a reference to it would dangle.
    const uint32_t first = AddSaved(tab, u"one").EntryNumber;
    const uint32_t second = AddSaved(tab, u"two").EntryNumber;
    // Set by hand, since SaveEntry leaves the flag alone. It is still 1 at the end of the test:
    // DeleteEntry does not clear it when the marker goes, so the caller has to keep it current.
    tab.Listed = 1;

    EXPECT_EQ(tab.DeleteEntry(first, 1, u""), 0);
    EXPECT_FALSE(KeyExists(EntryPath(u"alice", first)));
    // The marker has to outlive the first deletion, because without it a load would no longer list
    // the account and would miss the second entry.
    EXPECT_TRUE(ValueExists(EntriesKey, u"alice"));

    EXPECT_EQ(tab.DeleteEntry(second, 1, u""), 0);
    EXPECT_TRUE(tab.EntryList.empty());
    EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
    EXPECT_FALSE(KeyExists(AccountPath(u"alice")));
    EXPECT_EQ(tab.Listed, 1u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TabEntryTest, DeleteWithoutTheFlagLeavesTheRegistry) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    const uint32_t number = AddSaved(tab, u"one").EntryNumber;
    // With 0 as the second argument the entry leaves the list only; the next load from the
    // registry brings it back.
    EXPECT_EQ(tab.DeleteEntry(number, 0, u""), 0);
    EXPECT_TRUE(tab.EntryList.empty());
    EXPECT_TRUE(KeyExists(EntryPath(u"alice", number)));
    EXPECT_TRUE(ValueExists(EntriesKey, u"alice"));
}

TEST_F(TabEntryTest, DeleteRemovesFromMemoryEvenWhenTheRegistryFails) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    const uint32_t number = AddSaved(tab, u"one").EntryNumber;
    // The result is 0 although the registry was never reached, because it speaks for the list in
    // memory. The registry's failure shows only in the two boxes.
    EXPECT_EQ(tab.DeleteEntry(number, 1, FarComputer), 0);
    EXPECT_TRUE(tab.EntryList.empty());
    EXPECT_EQ(TakeMessages(), (Texts{ErrorText(u"RS0013"), ErrorText(u"RS0029")}));
}

TEST_F(TabEntryTest, SaveEntryDoesNotChangeListed) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    AddSaved(tab, u"one");
    // The field and the registry differ after a save: Listed is still 0 in memory while
    // CheckListed finds the marker that the save wrote.
    EXPECT_EQ(tab.Listed, 0u);
    EXPECT_EQ(tab.CheckListed(u""), 1);
}

// The optional values are stored only while set: an entry that has none is
// written with none, and a value set back to its default leaves nothing
// behind. What is read back equals what was written, every value.
TEST_F(TabEntryTest, OptionalValuesAreStoredOnlyWhenSet) {
    struct Case {
        uint32_t timeLimit;
        uint8_t overlap;
        uint8_t runAsOwner;
        std::vector<std::u16string> environment;
        std::u16string description;
    };
    // The order of the rows matters, because all are saved to the same entry. The third must
    // remove the time limit, RunAsOwner and description that the second stored. Even the first has
    // something to remove, as AddNewEntry gives alice's entry RunAsOwner 1.
    const Case cases[] = {
        {0, 0, 0, {}, u""},
        {90, OverlapSkip, 1, {u"PATH=/opt/bin:/bin", u"MAILTO=ops"}, u"nightly\n  backup"},
        {0, OverlapReplace, 0, {u"SHELL=/bin/bash"}, u""},
        {1, 0, 1, {}, u"only words"},
        {0, 0, 0, {}, u""},
    };
    CTabEntry tab;
    tab.AccountName = u"alice";
    CCronEntry& entry = AddSaved(tab, u"one");
    const std::u16string path = EntryPath(u"alice", entry.EntryNumber);
    for (const Case& c : cases) {
        // The cast to int makes the overlap print as a number; a uint8_t would be streamed as a
        // character, and 0 as a NUL.
        SCOPED_TRACE(testing::Message()
                     << c.timeLimit << " " << int(c.overlap) << " " << c.environment.size());
        entry.TimeLimit = c.timeLimit;
        entry.Overlap = c.overlap;
        entry.RunAsOwner = c.runAsOwner;
        entry.SetEnvironment(c.environment);
        entry.SetDescription(c.description);
        ASSERT_EQ(tab.SaveEntry(entry, u""), 0);
        EXPECT_EQ(ValueExists(path, u"TimeLimit"), c.timeLimit != 0);
        EXPECT_EQ(ValueExists(path, u"Overlap"), c.overlap != 0);
        EXPECT_EQ(ValueExists(path, u"RunAsOwner"), c.runAsOwner != 0);
        EXPECT_EQ(ValueExists(path, u"Environment"), !c.environment.empty());
        EXPECT_EQ(ValueExists(path, u"Description"), !c.description.empty());

        CTabEntry loaded;
        // LoadEntries takes no account, unlike InitAccount, so the name must be set before the
        // call.
        loaded.AccountName = u"alice";
        loaded.LoadEntries(u"");
        ASSERT_EQ(loaded.EntryList.size(), 1u);
        const CCronEntry& read = *loaded.EntryList.front();
        EXPECT_EQ(read.TimeLimit, c.timeLimit);
        EXPECT_EQ(read.Overlap, c.overlap);
        EXPECT_EQ(read.RunAsOwner, c.runAsOwner);
        EXPECT_EQ(read.Environment(), c.environment);
        EXPECT_EQ(read.Description(), c.description);
        // The cast limits the comparison to the EntryValues part of the two entries, and so covers
        // the values not checked by name above.
        EXPECT_TRUE(static_cast<const EntryValues&>(read) == entry);
    }
    EXPECT_TRUE(TakeMessages().empty());
}

// An entry without environment or description holds no block for them,
// and one whose last extra is cleared gives its block back.
TEST_F(TabEntryTest, ExtrasTakeMemoryOnlyWhileSet) {
    // Entries without extras all refer to one shared empty object, which is why its address may be
    // taken through a temporary. It is only compared here, never read through.
    const EntryExtras* none = &EntryValues().Extras();
    CCronEntry entry;
    EXPECT_EQ(&entry.Extras(), none);
    // Setting an empty text where there is none must not create a block.
    entry.SetDescription(u"");
    EXPECT_EQ(&entry.Extras(), none);
    entry.SetDescription(u"words");
    EXPECT_NE(&entry.Extras(), none);
    // A copy gets a block of its own. With a shared one, clearing the original's description below
    // would empty the copy's as well.
    CCronEntry copy = entry;
    EXPECT_NE(&copy.Extras(), &entry.Extras());
    EXPECT_EQ(copy.Description(), u"words");
    entry.SetDescription(u"");
    EXPECT_EQ(&entry.Extras(), none);
    EXPECT_EQ(copy.Description(), u"words");
}

// A writer that knows nothing of the rules (one built before them) leaves
// the stored ones in place instead of dropping them.
TEST_F(TabEntryTest, WriteWithoutRulesKeepsTheStoredOnes) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    CCronEntry& entry = AddSaved(tab, u"one");
    entry.TimeLimit = 45;
    entry.Overlap = OverlapReplace;
    ASSERT_EQ(tab.SaveEntry(entry, u""), 0);
    // The command changes from one to two to prove that this write went through, so the 45 and the
    // overlap rule found afterwards must have survived it.
    ASSERT_EQ(WriteEntry(u"alice", entry.EntryNumber, u"two", entry.DOM, entry.DOW, entry.Hour,
                         entry.Minute, entry.Month, 1, u"", 0, u"", u"", u"", 0, 2, 0),
              0);
    CTabEntry loaded;
    loaded.AccountName = u"alice";
    loaded.LoadEntries(u"");
    ASSERT_EQ(loaded.EntryList.size(), 1u);
    EXPECT_EQ(loaded.EntryList.front()->CmdString, u"two");
    EXPECT_EQ(loaded.EntryList.front()->TimeLimit, 45u);
    EXPECT_EQ(loaded.EntryList.front()->Overlap, OverlapReplace);
}

TEST_F(TabEntryTest, CopiedSettingsCarryTheOptionalValues) {
    CTabEntry tab;
    CCronEntry source;
    source.TimeLimit = 30;
    source.Overlap = OverlapSkip;
    source.RunAsOwner = 1;
    source.SetEnvironment({u"A=1"});
    source.SetDescription(u"why");
    // Neither entry is in tab's list; CopyEntrySettings works on the two it is given.
    CCronEntry target;
    tab.CopyEntrySettings(target, source);
    EXPECT_EQ(target.TimeLimit, 30u);
    EXPECT_EQ(target.Overlap, OverlapSkip);
    EXPECT_EQ(target.RunAsOwner, 1u);
    EXPECT_EQ(target.Environment(), std::vector<std::u16string>{u"A=1"});
    EXPECT_EQ(target.Description(), u"why");
    EXPECT_TRUE(static_cast<const EntryValues&>(target) == source);
}

TEST_F(TabEntryTest, AllowAndDisallowChangeTheFlagOnlyOnSuccess) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    EXPECT_EQ(tab.AllowAccount(u""), 0);
    EXPECT_EQ(tab.Allowed, 1u);
    EXPECT_EQ(tab.CheckAllowed(u""), 1);
    // The computer cannot be reached, so the call fails with 1 and the flag keeps telling what was
    // last known to be true.
    EXPECT_EQ(tab.DisallowAccount(FarComputer), 1);
    EXPECT_EQ(tab.Allowed, 1u);
    EXPECT_EQ(tab.DisallowAccount(u""), 0);
    EXPECT_EQ(tab.Allowed, 0u);
    // The account is already gone from the allowed ones, so a second removal counts as a failure
    // and the flag stays 0.
    EXPECT_EQ(tab.DisallowAccount(u""), 1);
    EXPECT_EQ(tab.Allowed, 0u);
    tab.Allowed = 0;
    EXPECT_EQ(tab.AllowAccount(FarComputer), 1);
    EXPECT_EQ(tab.Allowed, 0u);
}

TEST(NewEntryNumber, EmptyListGivesANumberInRange) {
    CTabEntry tab;
    uint32_t number = tab.NewEntryNumber();
    EXPECT_GE(number, 1u);
    EXPECT_LE(number, 65535u);
}

TEST(NewEntryNumber, NeverRepeatsANumberInUse) {
    // Random adds and deletes, with numbers near the top so the rule must
    // wrap to the free ones.
    CTabEntry tab;
    // With the highest number taken from the start, simply going one higher would leave the range
    // at the first add.
    auto top = std::make_unique<CCronEntry>();
    top->EntryNumber = 65535;
    tab.EntryList.push_back(std::move(top));
    // The fixed seed gives the same adds and deletes on every run, so a failing step can be
    // repeated.
    std::mt19937 random(12345);
    for (int step = 0; step < 2000; ++step) {
        // Two steps in three add on average, so the list ends with several hundred entries, far
        // fewer than the numbers available. A list with fewer than two entries always grows, so
        // there is one to pick for each deletion.
        if (random() % 3 != 0 || tab.EntryList.size() < 2) {
            ASSERT_EQ(tab.AddNewEntry(std::make_unique<CCronEntry>()), 0);
        } else {
            auto it = tab.EntryList.begin();
            std::advance(it, random() % tab.EntryList.size());
            // The 0 keeps the deletion in memory, which this test needs because it has no computer
            // set up.
            ASSERT_EQ(tab.DeleteEntry((*it)->EntryNumber, 0, u""), 0);
        }
        std::set<uint32_t> numbers;
        for (const auto& e : tab.EntryList) {
            EXPECT_TRUE(numbers.insert(e->EntryNumber).second) << e->EntryNumber;
            EXPECT_GE(e->EntryNumber, 1u);
            EXPECT_LE(e->EntryNumber, 65535u);
        }
    }
}

TEST(NewEntryNumber, LoadedNumbersAboveTheRangeAreSkipped) {
    CTabEntry tab;
    auto big = std::make_unique<CCronEntry>();
    // The highest number in the list plus one would be 70001, which is out of range; the first
    // free number from 1 is expected instead.
    big->EntryNumber = 70000;
    tab.EntryList.push_back(std::move(big));
    EXPECT_EQ(tab.NewEntryNumber(), 1u);
}

TEST(FindAccount, FirstRecordWithTheNumberOrNone) {
    TabEntryList list;
    // The number 7 occurs twice, so the lookup must stop at the second record and not go on to the
    // third.
    for (uint32_t n : {4u, 7u, 7u}) {
        auto record = std::make_unique<CTabEntry>();
        record->AccountNumber = n;
        list.push_back(std::move(record));
    }
    EXPECT_EQ(FindAccount(list, 7), std::next(list.begin())->get());
    EXPECT_EQ(FindAccount(list, 4), list.front().get());
    EXPECT_EQ(FindAccount(list, 5), nullptr);
    EXPECT_EQ(FindAccount(TabEntryList{}, 1), nullptr);
}

TEST(TabEntryRecord, StartsEmptyAndNamesItsClass) {
    auto record = CTabEntry::CreateObject();
    EXPECT_STREQ(record->GetRuntimeClassName(), "CTabEntry");
    EXPECT_EQ(record->TreeItem, nullptr);
    EXPECT_EQ(record->AccountNumber, 0u);
    EXPECT_EQ(record->ProcessSecurity.securityDescriptor, nullptr);
    EXPECT_TRUE(record->EntryList.empty());
    // ProcessAcl is raw storage used as a platform::Acl, so its address must be a multiple of that
    // type's alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record->ProcessAcl) % alignof(platform::Acl), 0u);
}

} // namespace

namespace {

// TimeLimit and Overlap are optional: absent they are 0, present (in any
// letter case) they are read, and one too long to be a number is ignored
// without costing the entry.
TEST_F(TabEntryTest, OptionalTimeLimitAndOverlapAreReadWhenPresent) {
    struct Case {
        const char16_t* name;
        std::vector<uint8_t> data;
        uint32_t timeLimit;
        uint32_t overlap;
    };
    // The bytes are little-endian: {5, 0, 0, 0} reads as 5, and {0, 1, 0, 0} as 256, which does
    // not fit in 8 bits and so leaves the rule at 0. A null name leaves the entry as it was saved.
    const Case cases[] = {
        {nullptr, {}, 0, 0},
        {u"TimeLimit", {5, 0, 0, 0}, 5, 0},
        {u"overlap", {2, 0, 0, 0}, 0, 2},
        {u"TimeLimit", {1, 2, 3, 4, 5}, 0, 0},
        {u"Overlap", {0, 1, 0, 0}, 0, 0}, // more than the rule's field holds
    };
    for (const Case& c : cases) {
        CTabEntry writer;
        writer.AccountName = u"alice";
        CCronEntry& saved = AddSaved(writer, u"one");
        if (c.name != nullptr) {
            // Written directly beneath the saved entry, because SaveEntry would not produce a
            // five-byte number or a name in other letter case.
            SetBinary(std::u16string(EntriesKey) + u"\\alice\\" + saved.KeyName, c.name, c.data);
        }
        CTabEntry tab;
        tab.InitAccount(u"alice", u"", 1, u"");
        ASSERT_EQ(tab.EntryList.size(), 1u);
        EXPECT_EQ(tab.EntryList.front()->TimeLimit, c.timeLimit);
        EXPECT_EQ(tab.EntryList.front()->Overlap, c.overlap);
        // Key and marker both go, so that nothing stored for one row is there when the next is
        // loaded.
        DeleteTree(std::u16string(EntriesKey) + u"\\alice");
        DeleteValue(EntriesKey, u"alice");
    }
}

} // namespace

// An entry's mail rule is absent (the computer's default) until set; a rule
// of 0 (mail the output) is a rule of its own and is stored as 0.
TEST_F(TabEntryTest, AMailRuleIsStoredWhenSetZeroIncluded) {
    CTabEntry tab;
    tab.AccountName = u"alice";
    CCronEntry& entry = AddSaved(tab, u"mailed");
    const std::u16string path = EntryPath(u"alice", entry.EntryNumber);
    EXPECT_EQ(entry.MailOn(), NoMailRule);
    EXPECT_FALSE(ValueExists(path, u"MailOn"));
    // NoMailRule comes last on purpose: by then a rule is stored, so this round checks that saving
    // removes the value again.
    for (const uint8_t rule : {MailOnOutput, MailOnFailure, MailAlways, MailNever, NoMailRule}) {
        SCOPED_TRACE(int(rule));
        entry.SetMailOn(rule);
        ASSERT_EQ(tab.SaveEntry(entry, u""), 0);
        EXPECT_EQ(ValueExists(path, u"MailOn"), rule != NoMailRule);
        CTabEntry loaded;
        loaded.AccountName = u"alice";
        loaded.LoadEntries(u"");
        ASSERT_EQ(loaded.EntryList.size(), 1u);
        EXPECT_EQ(loaded.EntryList.front()->MailOn(), rule);
    }
    // A number no rule has reads as none.
    SetBinary(path, u"MailOn", {9, 0, 0, 0});
    // The 9 went straight into the registry, past SetMailOn. The entry must still load without a
    // box, losing only its rule.
    CTabEntry loaded;
    loaded.AccountName = u"alice";
    loaded.LoadEntries(u"");
    ASSERT_EQ(loaded.EntryList.size(), 1u);
    EXPECT_EQ(loaded.EntryList.front()->MailOn(), NoMailRule);
    EXPECT_TRUE(TakeMessages().empty());
}
