// An entry's schedule in crontab's words, and a split crontab line's two
// entries as one line of the tree.

#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CEntryDialog.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/EntryGroups.h"
#include "editor/Resources.h"
#include "editor/TargetClock.h"
#include "store/tests/support/ZoneScope.h"
#include "store/CronEntry.h"
#include "store/EntryRegistry.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardItem>
#include <QTest>

#include <initializer_list>

namespace {

// Element e sits in byte e / 8 at bit e % 8, lowest bit first, so minute 30 is bit 6 of byte 3.
// Bits are only added, and nothing checks e against the size of the mask.
void Set(uint8_t* mask, std::initializer_list<int> elements) {
    for (int e : elements) {
        mask[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
    }
}
// Both ends are included, and bits already in the mask stay set.
void SetRange(uint8_t* mask, int first, int last, int step = 1) {
    for (int e = first; e <= last; e += step) {
        mask[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
    }
}

// Every element of every mask, as "* * * * *".
CCronEntry Everything() {
    CCronEntry e;
    SetRange(e.Minute, 0, 59);
    SetRange(e.Hour, 0, 23);
    // Days of the month and months are stored from zero, so 0 to 30 are the days 1 to 31 and 0 to
    // 11 the months 1 to 12. Minutes, hours and weekdays are stored as crontab writes them, with
    // Sunday as 0.
    SetRange(e.DOM, 0, 30);
    SetRange(e.Month, 0, 11);
    SetRange(e.DOW, 0, 6);
    return e;
}

TEST(ScheduleWordsTest, MasksReadAsCrontabFields) {
    struct Case {
        const char* expected;
        // Edits an entry that starts with every bit set; the lambdas capture nothing, so each
        // converts to this plain function pointer.
        void (*shape)(CCronEntry&);
    };
    const Case cases[] = {
        {"* * * * *", [](CCronEntry&) {}},
        {"*/15 9-17 * * 1-5",
         [](CCronEntry& e) {
             // Set and SetRange can't narrow a full mask, so a field has to be cleared before its
             // few elements go in.
             std::memset(e.Minute, 0, sizeof e.Minute);
             Set(e.Minute, {0, 15, 30, 45});
             std::memset(e.Hour, 0, sizeof e.Hour);
             SetRange(e.Hour, 9, 17);
             std::memset(e.DOW, 0, sizeof e.DOW);
             SetRange(e.DOW, 1, 5);
         }},
        {"@daily",
         [](CCronEntry& e) {
             // Minute 0 and hour 0 alone, with the three day and month fields left full, become
             // the nickname and not "0 0 * * *".
             std::memset(e.Minute, 0, sizeof e.Minute);
             Set(e.Minute, {0});
             std::memset(e.Hour, 0, sizeof e.Hour);
             Set(e.Hour, {0});
         }},
        {"@weekly",
         [](CCronEntry& e) {
             std::memset(e.Minute, 0, sizeof e.Minute);
             Set(e.Minute, {0});
             std::memset(e.Hour, 0, sizeof e.Hour);
             Set(e.Hour, {0});
             std::memset(e.DOW, 0, sizeof e.DOW);
             // The one difference from the "@daily" case is this mask, narrowed to Sunday.
             Set(e.DOW, {0});
         }},
        {"30 4 1,15 10 *",
         [](CCronEntry& e) {
             std::memset(e.Minute, 0, sizeof e.Minute);
             Set(e.Minute, {30});
             std::memset(e.Hour, 0, sizeof e.Hour);
             Set(e.Hour, {4});
             std::memset(e.DOM, 0, sizeof e.DOM);
             // Stored from zero: 0 and 14 print as "1,15", and month 9 below prints as "10".
             Set(e.DOM, {0, 14});
             std::memset(e.Month, 0, sizeof e.Month);
             Set(e.Month, {9});
         }},
        {"5 0,12 1 1,12 1,3,5",
         [](CCronEntry& e) {
             std::memset(e.Minute, 0, sizeof e.Minute);
             Set(e.Minute, {5});
             std::memset(e.Hour, 0, sizeof e.Hour);
             Set(e.Hour, {0, 12});
             std::memset(e.DOM, 0, sizeof e.DOM);
             Set(e.DOM, {0});
             std::memset(e.Month, 0, sizeof e.Month);
             Set(e.Month, {0, 11});
             std::memset(e.DOW, 0, sizeof e.DOW);
             Set(e.DOW, {1, 3, 5});
         }},
        {"never", [](CCronEntry& e) { std::memset(e.Hour, 0, sizeof e.Hour); }},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh full entry, so no narrowing carries over to the next. In the last
        // case one empty mask, the hours, is enough to turn the whole schedule into "never".
        CCronEntry entry = Everything();
        c.shape(entry);
        EXPECT_EQ(ScheduleWords(entry).toStdString(), c.expected);
    }
}

// What kelvantab's import makes of "30 4 1,15 * 5 /bin/report": entry 3
// for days 1 and 15, entry 4 for Fridays on the other days.
void SplitLine(CCronEntry& first, CCronEntry& second) {
    // When a crontab line restricts both day fields, cron runs it on a day that matches either. An
    // entry needs both of its day masks to match, so the line takes two. They never overlap: a
    // Friday the 15th belongs to the first alone, and the command doesn't start twice.
    first = Everything();
    std::memset(first.Minute, 0, sizeof first.Minute);
    Set(first.Minute, {30});
    std::memset(first.Hour, 0, sizeof first.Hour);
    Set(first.Hour, {4});
    std::memset(first.DOM, 0, sizeof first.DOM);
    Set(first.DOM, {0, 14});
    first.CmdString = u"/bin/report";
    first.Enabled = 1;
    first.Priority = 2;
    // Copied before the days are changed, so that the halves agree in time, months, command,
    // Enabled and Priority and differ in their day masks alone.
    second = first;
    std::memset(second.DOM, 0, sizeof second.DOM);
    SetRange(second.DOM, 0, 30);
    // Day 1 is element 0, bit 0 of byte 0. Day 15 is element 14, bit 6 of byte 1, hence 0x40 on
    // the next line.
    second.DOM[0] &= static_cast<uint8_t>(~0x01);
    second.DOM[1] &= static_cast<uint8_t>(~0x40);
    std::memset(second.DOW, 0, sizeof second.DOW);
    Set(second.DOW, {5});
}

TEST(ScheduleWordsTest, ASplitLineReadsAsOne) {
    CCronEntry first, second;
    SplitLine(first, second);
    // The second half's days of the month, 2-14 and 16-31, must not show up in the joined words;
    // they merely keep the halves apart.
    EXPECT_EQ(SplitLineWords(first, second).toStdString(), "30 4 1,15 * 5");
    EXPECT_EQ(SplitLineDays(first, second).toStdString(), "1st and 15th, or Fridays");
}

class SplitLineTest : public EditorFixture {
protected:
    void WriteSplit(uint32_t firstNumber, uint32_t secondNumber) {
        CCronEntry first, second;
        SplitLine(first, second);
        for (const auto& [number, e] : {std::pair<uint32_t, CCronEntry*>{firstNumber, &first},
                                        std::pair<uint32_t, CCronEntry*>{secondNumber, &second}}) {
            // ASSERT_EQ returns from the function it stands in, so WriteSplit has to be void, and
            // a failed write ends the loop.
            ASSERT_EQ(WriteEntry(u"alice", number, e->CmdString, e->DOM, e->DOW, e->Hour, e->Minute,
                                 e->Month, 1, Computer, 0, u"NONE", u"NONE", u"", 0, 2, 0),
                      0);
        }
    }
};

TEST_F(SplitLineTest, TheTwoHalvesShowAsOneLineThatSaysItIsTwo) {
    SetAccounts({u"alice"});
    AllowInRegistry(u"alice");
    // Written out of order, 11 before 2, so that the order of the tree can't come from the order
    // of writing.
    WriteTestEntry(u"alice", 11, u"/bin/eleven");
    WriteTestEntry(u"alice", 2, u"/bin/two");
    WriteSplit(3, 4);
    StartEditor();
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    // 2, the split line 3 and 4, then 11: by number, not "11" < "2".
    ASSERT_EQ(alice->rowCount(), 3);
    EXPECT_EQ(alice->child(0)->text(), QStringLiteral("Command:  /bin/two"));
    EXPECT_EQ(alice->child(2)->text(), QStringLiteral("Command:  /bin/eleven"));
    QStandardItem* line = alice->child(1);
    // The entry number is in the key's bits from 16 up; a joined line carries the number of its
    // first half.
    EXPECT_EQ(AccountTreeModel::NodeKeyOf(line) >> 16, 3u);
    EXPECT_EQ(AccountTreeModel::ScheduleText(line),
              QStringLiteral("30 4 1,15 * 5  (1st and 15th, or Fridays)"));
    const QString tip = View().Model()->data(line->index(), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("One crontab line kept as two entries, 3 and 4")))
        << tip.toStdString();
    // The second half stays reachable below its line.
    ASSERT_EQ(line->rowCount(), 6);
    // The line has five rows of its own at 0 to 4, so the second half follows at index 5. It has
    // the same five rows and no half nested below it.
    EXPECT_EQ(AccountTreeModel::NodeKeyOf(line->child(5)) >> 16, 4u);
    EXPECT_EQ(line->child(5)->rowCount(), 5);

    // Either half's dialog says so and shows the whole line's starts.
    for (QStandardItem* half : {line, line->child(5)}) {
        Select(half);
        QString note, runs;
        // Has to be registered before Run, which opens the dialog. The texts are copied out while
        // the dialog is open and checked after Run returns.
        OnNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<CEntryDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            note = qobject_cast<QLabel*>(dialog->Control(1030))->text();
            runs = qobject_cast<QLabel*>(dialog->Control(1029))->text();
            QTest::mouseClick(qobject_cast<QPushButton*>(dialog->Control(2)), Qt::LeftButton);
        });
        ASSERT_TRUE(Run(CmdEditEntry));
        EXPECT_TRUE(
            note.startsWith(QStringLiteral("One crontab line kept as two entries, 3 and 4")))
            << note.toStdString();
        // No clock is set in this test, so the exact dates aren't known. A Friday comes from the
        // second half and a day 1 or 15 from the first; the spaces around the number keep 11 or 31
        // from matching.
        EXPECT_TRUE(runs.contains(QStringLiteral("Fri "))) << runs.toStdString();
        EXPECT_TRUE(runs.contains(QStringLiteral(" 1 ")) || runs.contains(QStringLiteral(" 15 ")))
            << runs.toStdString();
    }
}

// The line's next run is the earlier of its halves': Saturday 2 January
// 2027, the next Friday (the 8th) comes before the 15th.
TEST_F(SplitLineTest, TheLinesNextRunIsTheWholeLines) {
    SetAccounts({u"alice"});
    AllowInRegistry(u"alice");
    WriteSplit(3, 4);
    ZoneScope zone("Europe/Berlin");
    // Berlin is an hour ahead of UTC in January, so it is 09:00 there.
    const int64_t now = 1798876800; // 2027-01-02 08:00 UTC
    // Set before the editor starts, so that what it shows is worked out from this fixed time.
    SetTargetClock({platform::LocalTimeAt, [now] { return now; }});
    StartEditor();
    QStandardItem* line = AccountNode(QStringLiteral("alice"))->child(0);
    const QString tip = View().Model()->data(line->index(), Qt::ToolTipRole).toString();
    // The tip is already plain text, so the fixed clock can be dropped before the check.
    SetTargetClock({});
    EXPECT_TRUE(tip.contains(QStringLiteral("Next run: Fri 8 Jan 2027 04:30")))
        << tip.toStdString();
}

// The halves share their Enabled: one disabled alone is a line of its own.
TEST_F(SplitLineTest, DisablingOneHalfShowsTheTwoApart) {
    SetAccounts({u"alice"});
    AllowInRegistry(u"alice");
    WriteSplit(3, 4);
    StartEditor();
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    ASSERT_EQ(alice->rowCount(), 1);
    Select(alice->child(0));
    // The joined line stands for its first half, so the command changes entry 3 alone and the
    // halves stop matching.
    ASSERT_TRUE(Run(CmdDisableEntry));
    ASSERT_EQ(alice->rowCount(), 2);
    EXPECT_EQ(AccountTreeModel::NodeImage(alice->child(0)), AccountTreeModel::ImageDisabledEntry);
    EXPECT_EQ(AccountTreeModel::NodeImage(alice->child(1)), AccountTreeModel::ImageEnabledEntry);
    // The selection has to stay on entry 3 through the change, because the enable command below
    // acts on whatever is selected.
    EXPECT_EQ(View().Tree()->SelectedNode(), alice->child(0));
    ASSERT_TRUE(Run(CmdEnableEntry));
    EXPECT_EQ(alice->rowCount(), 1);
}

TEST_F(SplitLineTest, DeletingOneHalfLeavesTheOtherOnALineOfItsOwn) {
    SetAccounts({u"alice"});
    AllowInRegistry(u"alice");
    WriteSplit(3, 4);
    StartEditor();
    QStandardItem* alice = AccountNode(QStringLiteral("alice"));
    ASSERT_EQ(alice->rowCount(), 1);
    Select(alice->child(0));
    ASSERT_TRUE(Run(CmdDeleteEntry));
    ASSERT_EQ(alice->rowCount(), 1);
    // Deleting the joined line removed entry 3 alone; the row left is entry 4.
    EXPECT_EQ(AccountTreeModel::NodeKeyOf(alice->child(0)) >> 16, 4u);
    // On its own, the half shows its real masks: the gaps at days 1 and 15 split the month into
    // two ranges, and the day words in brackets are gone.
    EXPECT_EQ(AccountTreeModel::ScheduleText(alice->child(0)),
              QStringLiteral("30 4 2-14,16-31 * 5"));
    EXPECT_EQ(alice->child(0)->rowCount(), 5);
}

} // namespace
