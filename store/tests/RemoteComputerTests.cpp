// The store's operations on a computer reached through the remote transport
// give what they give on the computer itself. The test's computer is named a
// second time in its own network map, as SELF (a local bridge to the same
// root), so both read one registry: locally, and through the bridge.
#include "StoreFixture.h"

#include "platform/common/Text.h"
#include "platform/remote/Remote.h"
#include "store/EntryRegistry.h"
#include "store/TabEntry.h"

#include <fstream>
#include <sstream>

namespace {

constexpr char16_t Self[] = u"SELF";

class RemoteComputerTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        std::ofstream(m_root + "/netmap") << "computer SELF local " << m_root << "\n";
        ASSERT_EQ(EnsurePasswordKeyPair(), 0);
    }
    void TearDown() override {
        platform::CloseRemoteSessions();
        StoreFixture::TearDown();
    }

    // Saves `count` entries of an account (every third impersonating, with
    // a password), through `computer`.
    void AddEntries(const std::u16string& account, int count, const std::u16string& computer) {
        CTabEntry tab;
        tab.AccountName = account;
        for (int i = 0; i < count; ++i) {
            tab.AddNewEntry(std::make_unique<CCronEntry>());
            CCronEntry& entry = *tab.EntryList.back();
            entry.CmdString = u"/usr/bin/report " + platform::FromUtf8(std::to_string(i));
            entry.Minute[i % 8] = static_cast<uint8_t>(1 << (i % 7));
            entry.Hour[i % 3] = 0x10;
            entry.DOW[0] = 0x7F;
            entry.DOM[0] = 0xFF;
            entry.Month[1] = 0x0F;
            entry.Priority = static_cast<uint32_t>(i % 4);
            entry.Interact = static_cast<uint32_t>(i % 2);
            if (i % 3 == 0) {
                entry.Impersonate = 1;
                entry.UserName = account;
                entry.Domain = u"STORETEST";
                entry.Password = u"secret " + platform::FromUtf8(std::to_string(i));
            }
            ASSERT_EQ(tab.SaveEntry(entry, computer), 0);
        }
    }

    // Everything InitAccount leaves in a record, and the boxes it showed.
    std::string Loaded(const std::u16string& account, const std::u16string& computer) {
        CTabEntry tab;
        tab.InitAccount(account, u"Full " + account, 7, computer);
        std::ostringstream out;
        out << "allowed=" << tab.Allowed << " listed=" << tab.Listed
            << " entries=" << tab.EntryList.size() << "\n";
        for (const auto& entry : tab.EntryList) {
            out << entry->EntryNumber << " " << platform::ToUtf8(entry->KeyName) << " "
                << entry->Impersonate << " " << platform::ToUtf8(entry->UserName) << " "
                << platform::ToUtf8(entry->Domain) << " " << platform::ToUtf8(entry->Password)
                << " " << entry->PasswordSealed << " " << entry->Priority << " " << entry->Interact
                << " " << entry->Enabled << " " << platform::ToUtf8(entry->CmdString);
            for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i) {
                out << " " << static_cast<int>(entry->Schedule()[i]);
            }
            out << "\n";
        }
        for (const auto& text : TakeMessages()) {
            out << "box: " << platform::ToUtf8(text) << "\n";
        }
        return out.str();
    }
};

TEST_F(RemoteComputerTest, InitAccountOfARemoteComputerGivesTheLocalResult) {
    AddEntries(u"alice", 12, u"");
    AddEntries(u"bob", 3, u"");
    AddEntries(u"many", 100, u""); // more entry keys than one batch holds
    AddEntries(u"dave", 1, u"");
    AddEntries(u"erin", 4, u"");
    for (const char16_t* account : {u"alice", u"carol", u"many"}) {
        CTabEntry tab;
        tab.AccountName = account;
        ASSERT_EQ(tab.AllowAccount(u""), 0);
    }
    // dave's marker without his key; one of erin's entries without a value;
    // an Allow value spelled otherwise than the account (letter case counts).
    DeleteTree(AccountPath(u"dave"));
    DeleteValue(EntryPath(u"erin", 2), u"Priority");
    SetBinary(AllowKey, u"Bob", {1, 0, 0, 0});
    TakeMessages();

    struct Case {
        std::u16string account;
        const char* what;
    } cases[] = {
        {u"alice", "allowed, with entries"},   {u"bob", "not allowed (only Bob is)"},
        {u"carol", "allowed, no entries"},     {u"many", "100 entries"},
        {u"dave", "a marker without its key"}, {u"erin", "an entry that cannot be read"},
        {u"nobody", "nothing at all"},         {u"ALICE", "another letter case"},
    };
    for (const auto& c : cases) {
        const std::string local = Loaded(c.account, u"");
        EXPECT_EQ(Loaded(c.account, Self), local) << c.what;
        EXPECT_NE(local.find("allowed="), std::string::npos);
    }
    // The loads saw what was written, not an empty computer.
    EXPECT_NE(Loaded(u"many", Self).find("entries=100"), std::string::npos);
    EXPECT_NE(Loaded(u"erin", Self).find("entries=3"), std::string::npos);
}

TEST_F(RemoteComputerTest, WhatTheStoreWritesThroughTheTransportIsReadAtOnce) {
    AddEntries(u"alice", 5, Self);
    const std::string before = Loaded(u"alice", Self);
    EXPECT_EQ(before, Loaded(u"alice", u""));
    EXPECT_NE(before.find("entries=5"), std::string::npos);

    // Changes right after a load of the same computer: the next load sees
    // them all, with no time between.
    CTabEntry tab;
    tab.InitAccount(u"alice", u"", 1, Self);
    ASSERT_EQ(tab.EntryList.size(), 5u);
    CCronEntry& first = *tab.EntryList.front();
    first.CmdString = u"/bin/changed";
    ASSERT_EQ(tab.SaveEntry(first, Self), 0);
    ASSERT_EQ(tab.DeleteEntry(tab.EntryList.back()->EntryNumber, 1, Self), 0);
    ASSERT_EQ(tab.EntryList.front()->SetEnabled(0, tab, Self), 0);
    ASSERT_EQ(tab.AllowAccount(Self), 0);
    const std::string after = Loaded(u"alice", Self);
    EXPECT_EQ(after, Loaded(u"alice", u""));
    EXPECT_NE(after.find("allowed=1 listed=1 entries=4"), std::string::npos) << after;
    EXPECT_NE(after.find("/bin/changed"), std::string::npos) << after;
    // With its last entry the account's marker and key go.
    while (!tab.EntryList.empty()) {
        ASSERT_EQ(tab.DeleteEntry(tab.EntryList.front()->EntryNumber, 1, Self), 0);
    }
    EXPECT_EQ(Loaded(u"alice", Self), Loaded(u"alice", u""));
    EXPECT_NE(Loaded(u"alice", Self).find("listed=0 entries=0"), std::string::npos);
}

// The optional values through the transport, where the writes of an entry
// only queue until their commit: a new entry key with values, the values
// taken back to none (removed), and a new key without any, which has
// nothing to remove.
TEST_F(RemoteComputerTest, OptionalValuesAreWrittenAndRemovedThroughTheTransport) {
    struct Step {
        bool newEntry;
        uint32_t timeLimit, overlap;
        std::vector<std::u16string> environment;
    };
    const Step steps[] = {{true, 30, OverlapSkip, {u"PATH=/bin", u"A=b c"}},
                          {false, 0, 0, {}},
                          {false, 0, OverlapReplace, {u"X=1"}},
                          {true, 0, 0, {}}};
    CTabEntry tab;
    tab.AccountName = u"alice";
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << step.newEntry << " " << step.timeLimit << " " << step.overlap);
        if (step.newEntry) {
            tab.AddNewEntry(std::make_unique<CCronEntry>());
            tab.EntryList.back()->CmdString = u"/usr/bin/report";
        }
        CCronEntry& entry = *tab.EntryList.back();
        entry.TimeLimit = step.timeLimit;
        entry.Overlap = step.overlap;
        entry.RunAsOwner = step.environment.empty() ? 0 : 1;
        entry.SetEnvironment(step.environment);
        ASSERT_EQ(tab.SaveEntry(entry, Self), 0);
        EXPECT_TRUE(TakeMessages().empty());
        const std::u16string path = EntryPath(u"alice", entry.EntryNumber);
        EXPECT_EQ(ValueExists(path, u"TimeLimit"), step.timeLimit != 0);
        EXPECT_EQ(ValueExists(path, u"Overlap"), step.overlap != 0);
        EXPECT_EQ(ValueExists(path, u"Environment"), !step.environment.empty());
        CTabEntry loaded;
        loaded.InitAccount(u"alice", u"", 1, Self);
        const CCronEntry* read = loaded.FindEntry(entry.EntryNumber);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->TimeLimit, step.timeLimit);
        EXPECT_EQ(read->Overlap, step.overlap);
        EXPECT_EQ(read->Environment(), step.environment);
        EXPECT_EQ(read->RunAsOwner, entry.RunAsOwner);
    }
}

} // namespace
