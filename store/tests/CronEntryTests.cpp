/*
 * Checks a cron entry's schedule layout in memory and the switching of its Enabled flag. The
 * layout tests view the five masks as one run of bytes, reachable either by offset or by field.
 * The switching tests first save an entry through a tab, then compare the return code, the field
 * in memory, the stored value and the error text, because a failed call may leave memory and
 * registry different.
 */
#include "StoreFixture.h"

#include "store/CronEntry.h"
#include "store/EntryRegistry.h"
#include "store/TabEntry.h"

namespace {

TEST(CronEntryLayout, MasksLieInOneBlockAtTheirOffsets) {
    CCronEntry entry;
    const uint8_t* block = entry.Schedule();
    EXPECT_EQ(entry.DOM, block + CCronEntry::DomOffset);
    EXPECT_EQ(entry.DOW, block + CCronEntry::DowOffset);
    EXPECT_EQ(entry.Hour, block + CCronEntry::HourOffset);
    EXPECT_EQ(entry.Minute, block + CCronEntry::MinuteOffset);
    EXPECT_EQ(entry.Month, block + CCronEntry::MonthOffset);
    // Month is the last mask, so its end must equal the block size. The masks take 4, 1, 3, 8 and
    // 2 bytes, 18 in all.
    EXPECT_EQ(CCronEntry::MonthOffset + sizeof(entry.Month), CCronEntry::ScheduleSize);
}

TEST(CronEntryLayout, BitsByTheBlock) {
    // Day 31, December, Saturday, hour 23 and minute 59 set through the
    // block land in the named fields.
    CCronEntry entry;
    uint8_t* block = entry.Schedule();
    // Bits count from zero, lowest first: byte 3 of DOM with bit 6 is 3 * 8 + 6 = 30, the 31st
    // day. Minute works the same way, 7 * 8 + 3 = 59.
    block[3] = 0x40;
    block[4] = 0x40;
    block[7] = 0x80;
    block[15] = 0x08;
    block[17] = 0x08;
    EXPECT_EQ(entry.DOM[3], 0x40);
    EXPECT_EQ(entry.DOW[0], 0x40);
    EXPECT_EQ(entry.Hour[2], 0x80);
    EXPECT_EQ(entry.Minute[7], 0x08);
    EXPECT_EQ(entry.Month[1], 0x08);
    entry.ClearSchedule();
    for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i)
        EXPECT_EQ(block[i], 0) << i;
}

TEST(CronEntryLayout, ConstructedEntryIsAllZero) {
    CCronEntry entry;
    EXPECT_EQ(entry.EntryNumber, 0u);
    EXPECT_EQ(entry.Enabled, 0u);
    EXPECT_EQ(entry.Priority, 0u);
    EXPECT_EQ(entry.PasswordSealed, 0u);
    EXPECT_TRUE(entry.KeyName.empty());
    EXPECT_TRUE(entry.CmdString.empty());
    for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i)
        EXPECT_EQ(entry.Schedule()[i], 0) << i;
}

class SetEnabledTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        m_tab.AccountName = u"alice";
        auto entry = std::make_unique<CCronEntry>();
        m_tab.AddNewEntry(std::move(entry));
        // The tab owns the entry after the move, so this is a borrowed pointer that is valid only
        // while the entry stays in the list.
        m_entry = m_tab.EntryList.back().get();
        ASSERT_EQ(m_tab.SaveEntry(*m_entry, u""), 0);
        // Drops whatever the save reported, so that each test sees only the messages of its own
        // calls.
        TakeMessages();
    }

    uint32_t StoredEnabled() const {
        std::vector<uint8_t> bytes =
            ValueBytes(EntryPath(u"alice", m_entry->EntryNumber), u"Enabled");
        // Puts the four bytes together lowest first. A missing or wrongly sized value gives 99,
        // which matches neither 0 nor 1 and so fails the comparison.
        return bytes.size() == 4 ? bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24 : 99;
    }

    CTabEntry m_tab;
    CCronEntry* m_entry = nullptr;
};

TEST_F(SetEnabledTest, ChangesMemoryAndRegistry) {
    EXPECT_EQ(m_entry->SetEnabled(0, m_tab, u""), 0);
    EXPECT_EQ(m_entry->Enabled, 0u);
    EXPECT_EQ(StoredEnabled(), 0u);
    EXPECT_EQ(m_entry->SetEnabled(1, m_tab, LocalName), 0);
    EXPECT_EQ(StoredEnabled(), 1u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(SetEnabledTest, UnreachableComputerChangesNothing) {
    // Code 2 means the computer was not reached and the field in memory is untouched. Code 1, in
    // the next test, comes after memory has already changed.
    EXPECT_EQ(m_entry->SetEnabled(0, m_tab, FarComputer), 2);
    EXPECT_EQ(m_entry->Enabled, 1u);
    EXPECT_EQ(StoredEnabled(), 1u);
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{ErrorText(u"TE0003")});
}

TEST_F(SetEnabledTest, DeletedKeyChangesMemoryOnly) {
    DeleteTree(EntryPath(u"alice", m_entry->EntryNumber));
    EXPECT_EQ(m_entry->SetEnabled(0, m_tab, u""), 1);
    EXPECT_EQ(m_entry->Enabled, 0u);
    EXPECT_FALSE(KeyExists(EntryPath(u"alice", m_entry->EntryNumber)));
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{ErrorText(u"TE0004")});
}

TEST_F(SetEnabledTest, UsesTheKeyNameTheEntryWasLoadedFrom) {
    // An entry loaded from key "007" keeps that name; SetEnabled must reach
    // that key and not "7".
    CreateKey(AccountPath(u"alice") + u"\\007");
    m_entry->KeyName = u"007";
    EXPECT_EQ(m_entry->SetEnabled(0, m_tab, u""), 0);
    EXPECT_TRUE(ValueExists(AccountPath(u"alice") + u"\\007", u"Enabled"));
    // StoredEnabled builds its path from EntryNumber, not KeyName, so it still reads the first key
    // and shows that it was left alone.
    EXPECT_EQ(StoredEnabled(), 1u);
}

// An account name with a backslash would reach below another account's key
// (here alice's own "sub" key, made to be there): refused, and nothing is
// written anywhere.
TEST_F(SetEnabledTest, AnAccountNameWithABackslashIsRefusedAndWritesNowhere) {
    const std::u16string reachable = AccountPath(u"alice") + u"\\sub\\" + m_entry->KeyName;
    // The key has to exist, or the call would fail merely because nothing is there and the test
    // would not show that the name itself is refused.
    CreateKey(reachable);
    CTabEntry other;
    other.AccountName = u"alice\\sub";
    EXPECT_EQ(m_entry->SetEnabled(0, other, u""), 1);
    EXPECT_EQ(TakeMessages(), std::vector<std::u16string>{ErrorText(u"TE0004")});
    EXPECT_FALSE(ValueExists(reachable, u"Enabled"));
    EXPECT_EQ(StoredEnabled(), 1u);
}

} // namespace
