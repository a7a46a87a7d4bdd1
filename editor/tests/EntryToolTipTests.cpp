#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/TargetClock.h"
#include "store/tests/support/ZoneScope.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <QStandardItem>

#include <ctime>

namespace {

// "YYYY-MM-DD HH:MM" of UTC.
int64_t Utc(const char* text) {
    tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M", &parts), nullptr) << text;
    return static_cast<int64_t>(timegm(&parts));
}

// The tooltips of entry nodes, on Berlin's clock at a moment of the test's.
class EntryToolTipTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        SetTargetClock({platform::LocalTimeAt, [this] { return m_now; }});
    }
    void TearDown() override {
        SetTargetClock({});
        EditorFixture::TearDown();
    }
    static std::string ToolTip(const QStandardItem* node) {
        return node->index().data(Qt::ToolTipRole).toString().toStdString();
    }

    ZoneScope m_zone{"Europe/Berlin"};
    int64_t m_now = 0;
};

// The fixture's entries run at 00:05 and 12:05 on the 1st of January and
// December when it is a Monday, Wednesday or Friday: 1 January 2027 is a
// Friday.
TEST_F(EntryToolTipTest, EntryNodesTellTheirNextRunWhenAsked) {
    WriteAliceAndBob();
    StartEditor();
    QStandardItem* enabled = EntryNode(QStringLiteral("alice"), 0);
    QStandardItem* disabled = EntryNode(QStringLiteral("alice"), 1);
    ASSERT_NE(enabled, nullptr);
    ASSERT_NE(disabled, nullptr);

    m_now = Utc("2027-01-01 08:00");
    EXPECT_EQ(ToolTip(enabled), std::string("Command:  /bin/first\nSchedule: 5 0,12 1 1,12 1,3,5\n"
                                            "Next run: Fri 1 Jan 2027 12:05"));
    m_now = Utc("2027-01-01 11:06");
    EXPECT_EQ(ToolTip(enabled), std::string("Command:  /bin/first\nSchedule: 5 0,12 1 1,12 1,3,5\n"
                                            "Next run: Wed 1 Dec 2027 00:05"))
        << "a run just past is not shown";
    EXPECT_EQ(ToolTip(disabled),
              std::string("Command:  /bin/second\nSchedule: 5 0,12 1 1,12 1,3,5\n"
                          "Next run: none while the entry is disabled"));
    // The schedule lines keep their own text as tooltip.
    ASSERT_GT(enabled->rowCount(), 0);
    EXPECT_EQ(ToolTip(enabled->child(0)), enabled->child(0)->text().toStdString());
}

// An edited entry's tooltip follows its new schedule, and one that cannot
// run says so.
TEST_F(EntryToolTipTest, RefreshedEntryFollowsItsSchedule) {
    AccountTreeModel model;
    CTabEntry account;
    account.AccountNumber = 1;
    CCronEntry entry;
    entry.EntryNumber = 4;
    entry.Enabled = 1;
    entry.CmdString = u"/bin/report";
    entry.Minute[0] = 0x01;
    entry.Hour[1] = 0x01; // 08:00
    std::fill(std::begin(entry.DOM), std::end(entry.DOM), 0xFF);
    entry.DOW[0] = 0x7F;
    entry.Month[0] = entry.Month[1] = 0xFF;
    QStandardItem* node = model.InsertEntryNodes(nullptr, account, entry);
    m_now = Utc("2028-02-28 12:00");
    EXPECT_EQ(ToolTip(node), std::string("Command:  /bin/report\nNext run: Tue 29 Feb 2028 08:00"));

    entry.Month[0] = 0x02; // February only
    entry.Month[1] = 0;
    std::fill(std::begin(entry.DOM), std::end(entry.DOM), 0);
    entry.DOM[3] = 0x40; // the 31st
    model.RefreshEntryNodes(node, entry);
    EXPECT_EQ(ToolTip(node), std::string("Command:  /bin/report\nNext run: Never"));
}

} // namespace

namespace {

// An account's icon is red or green; its tooltip says what the colour means.
TEST_F(EntryToolTipTest, AccountIconsSayWhatTheirColourMeans) {
    WriteAliceAndBob();
    StartEditor();
    EXPECT_EQ(ToolTip(AccountNode(QStringLiteral("alice"))),
              std::string("alice\nGreen, allowed: its entries run"));
    EXPECT_EQ(ToolTip(AccountNode(QStringLiteral("bob"))),
              std::string("bob\nRed, not allowed: its entries do not run"));
}

} // namespace
