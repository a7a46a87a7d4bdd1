#include "EditorFixture.h"

#include "editor/CEntryHistoryDialog.h"
#include "editor/TargetClock.h"
#include "store/tests/support/ZoneScope.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

namespace {

// The dialog on canned answers of the pipe: what it shows of each kind of
// run and of a pipe that fails.
class EntryHistoryDialogTest : public EditorFixture {
protected:
    // The clock comes after the base SetUp and goes before the base TearDown. The time it gives as
    // now is fixed at 0, so the texts cannot depend on when the test runs.
    void SetUp() override {
        EditorFixture::SetUp();
        SetTargetClock({platform::LocalTimeAt, [] { return int64_t{0}; }});
    }
    void TearDown() override {
        SetTargetClock({});
        EditorFixture::TearDown();
    }

    // The returned call captures the fixture and reads m_status, m_runs and m_output when it is
    // called, not when it is made. That is why a test can change them between two refreshes of one
    // dialog.
    CEntryHistoryDialog::ControlCall Canned() {
        return [this](const std::u16string& computer, const ControlRequest& request,
                      ControlReply& reply) {
            // Recorded before the status is looked at, so requests that then fail are in the list
            // too.
            m_requests.push_back(request);
            EXPECT_EQ(computer, u"FAR");
            if (m_status != platform::Status::Success)
                return m_status;
            reply = ControlReply();
            // Only an Output request gets text. Every other kind gets the run list, in the order
            // m_runs holds it.
            if (request.kind == ControlKind::Output) {
                const std::string text =
                    m_output.empty() ? "output of run " + std::to_string(request.run) : m_output;
                reply.output.assign(text.begin(), text.end());
                // Run 4 alone claims lost bytes, so the note about them must come from the reply
                // and not from the text.
                reply.droppedBytes = request.run == 4 ? 100 : 0;
                return platform::Status::Success;
            }
            reply.runs = m_runs;
            return platform::Status::Success;
        };
    }

    static RunRecord Run(uint64_t number, RunEnd ended, int32_t status, uint32_t signal,
                         uint64_t ms, const char16_t* by = u"") {
        RunRecord r;
        r.run = number;
        // Run 1 starts at 11:00 UTC, which Berlin's winter clock shows as 12:00, and run 6 at
        // 16:00 UTC, shown as 17:00.
        r.start =
            1798797600 + static_cast<int64_t>(number) * 3600; // 10:00 UTC, 1 Jan 2027, and n hours
        r.durationMs = ms;
        r.ended = static_cast<uint32_t>(ended);
        r.exitStatus = status;
        r.signal = signal;
        r.ranAs = u"svc";
        r.startedBy = by;
        return r;
    }

    // Needs an item in every column of the row, as each one is dereferenced.
    static QStringList Row(const QTableWidget* table, int row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        return cells;
    }

    ZoneScope m_zone{"Europe/Berlin"};
    std::vector<RunRecord> m_runs;
    std::vector<ControlRequest> m_requests;
    platform::Status m_status = platform::Status::Success;
    std::string m_output; // empty: "output of run N"
};

TEST_F(EntryHistoryDialogTest, RunsShowNewestFirstWithWhatEndedThem) {
    // Listed oldest first, so the order expected below is the dialog's own work. Run 2 has both
    // exit status -1 and signal 9, and the signal is what must show.
    m_runs = {
        Run(1, RunEnd::Finished, 0, 0, 1500),       Run(2, RunEnd::Finished, -1, 9, 61000),
        Run(3, RunEnd::TimeLimit, -1, 15, 3600000), Run(4, RunEnd::OverlapSkipped, -1, 0, 0),
        Run(5, RunEnd::LogonFailed, -1, 0, 0),      Run(6, RunEnd::Running, -1, 0, 0, u"root")};
    CEntryHistoryDialog dialog(u"FAR", u"alice", 7, nullptr, Canned());
    ASSERT_FALSE(m_requests.empty());
    EXPECT_EQ(m_requests[0].kind, ControlKind::History);
    EXPECT_EQ(m_requests[0].scope, HistoryScope::Entry);
    EXPECT_EQ(m_requests[0].account, u"alice");
    EXPECT_EQ(m_requests[0].entry, 7u);

    const QTableWidget* table = dialog.Table();
    ASSERT_EQ(table->rowCount(), 6);
    const QStringList expected[] = {
        {"Fri 1 Jan 2027 17:00", "running", "Running", "svc", "By hand: root"},
        {"Fri 1 Jan 2027 16:00", "-", "Logon refused", "svc", "Schedule"},
        {"Fri 1 Jan 2027 15:00", "-", "Skipped, a run was still going", "svc", "Schedule"},
        {"Fri 1 Jan 2027 14:00", "1 h 0 min", "Stopped at its time limit", "svc", "Schedule"},
        {"Fri 1 Jan 2027 13:00", "1 min 1 s", "Ended, signal 9", "svc", "Schedule"},
        {"Fri 1 Jan 2027 12:00", "1.5 s", "Ended, exit status 0", "svc", "Schedule"},
    };
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(Row(table, row), expected[row]) << row;

    // The newest is selected and its output shown; another row shows its own,
    // with what was not kept.
    EXPECT_EQ(dialog.Output()->toPlainText(), QStringLiteral("output of run 6"));
    // Row 2 is run 4, since the six runs stand newest first: 6, 5, 4.
    dialog.Table()->selectRow(2);
    EXPECT_EQ(dialog.Output()->toPlainText(),
              QStringLiteral("output of run 4\n[100 more bytes not kept]"));

    // Refresh keeps the run shown selected, new runs above it.
    m_runs.push_back(Run(7, RunEnd::Finished, 0, 0, 10));
    dialog.Refresh();
    ASSERT_EQ(table->rowCount(), 7);
    // Run 7 takes row 0 and pushes run 4 from row 2 to row 3, so the selection has to follow the
    // run and not the row number.
    EXPECT_EQ(table->selectedItems().front()->row(), 3);
    EXPECT_EQ(dialog.Output()->toPlainText(),
              QStringLiteral("output of run 4\n[100 more bytes not kept]"));
}

TEST_F(EntryHistoryDialogTest, APipeThatFailsSaysWhyAndShowsNoRuns) {
    struct Case {
        platform::Status status;
        const char* text;
    };
    const Case cases[] = {
        {platform::Status::NotFound, "The kelvand service does not answer: it is not running."},
        {platform::Status::AccessDenied, "Only administrators of the computer may see its runs."},
        {platform::Status::Timeout, "The kelvand service did not answer in time."},
    };
    // There is a run to show, so an empty table below comes from the failed call and not from an
    // empty history.
    m_runs = {Run(1, RunEnd::Finished, 0, 0, 10)};
    for (const Case& c : cases) {
        m_status = c.status;
        CEntryHistoryDialog dialog(u"FAR", u"alice", 7, nullptr, Canned());
        EXPECT_EQ(dialog.Problem()->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(dialog.Table()->rowCount(), 0);
        EXPECT_FALSE(dialog.CopyButton()->isEnabled());
        // Once the service answers, the line clears.
        m_status = platform::Status::Success;
        dialog.Refresh();
        EXPECT_TRUE(dialog.Problem()->text().isEmpty());
        EXPECT_EQ(dialog.Table()->rowCount(), 1);
    }
}

// A task that writes a title, a screen clear, a status query and NUL
// shows them as text; nothing of it is lost or cuts the rest off.
TEST_F(EntryHistoryDialogTest, HostileOutputIsShownAsText) {
    m_runs = {Run(1, RunEnd::Finished, 0, 0, 10)};
    // The length is given because the text holds a NUL, where a plain C string would end. The 50
    // bytes run up to and including the last newline.
    m_output = std::string(
        "title\x1b]0;owned\x07 clear\x1b[2J ask\x1b[6n nul\0after\n\xc3\xa9t\xc3\xa9\n", 50);
    CEntryHistoryDialog dialog(u"FAR", u"alice", 7, nullptr, Canned());
    EXPECT_EQ(dialog.Output()->toPlainText(),
              QString::fromUtf8("title\\x1b]0;owned\\x07 clear\\x1b[2J ask\\x1b[6n "
                                "nul\\x00after\n\xc3\xa9t\xc3\xa9\n"));
}

} // namespace
