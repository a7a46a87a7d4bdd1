/*
 * Exercises the run history database through its public calls, against a real file under a
 * temporary root. The fixture opens one connection before each test; the tests then insert runs,
 * read them back through the queries and compare numbers, order and contents. Insert writes the
 * run's number back into the run it is given, and Update, Output and the ordering checks build on
 * that number. Other tests look at the file itself: its mode, the POSIX locks held on it, and a
 * symbolic link in its place.
 */
#include "TempRoot.h"

#include "platform/history/RunHistoryDatabase.h"
#include "platform/tests/support/PosixLocks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Leaves the run number unset so that Insert assigns one. The command holds non-ASCII letters, so
// comparing it after a query also checks that the text survives storage.
HistoryRun RunOf(const std::u16string& account, uint32_t entry, int64_t start) {
    HistoryRun run;
    run.account = account;
    run.entry = entry;
    run.command = u"echo \u00e9t\u00e9";
    run.ranAs = account;
    run.start = start;
    return run;
}

// The root must exist before SetUp asks for the history path, and members are destroyed in reverse
// order, so m_db closes before m_root goes. Keep m_root declared first. A failed ASSERT in SetUp
// keeps the test body from running with a null m_db.
class RunHistoryDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RunHistoryDatabase::Open(Root::HistoryFile(), m_db), Status::Success);
    }
    TempRoot m_root;
    std::unique_ptr<RunHistoryDatabase> m_db;
};

TEST_F(RunHistoryDatabaseTest, ARunIsKeptWithItsEndAndOutputAndOnlyAdministratorsMayReadIt) {
    struct stat info {};
    ASSERT_EQ(stat(Root::HistoryFile().c_str(), &info), 0);
    // Looks at the bits for others only: 0640 & 0007 is 0, while 0644 & 0007 would be 4.
    EXPECT_EQ(info.st_mode & 0007, 0u);

    HistoryRun run = RunOf(u"alice", 3, 1000);
    ASSERT_EQ(m_db->Insert(run, "", false), Status::Success);
    EXPECT_GT(run.run, 0u);
    run.end = 1002;
    run.durationMs = 2000;
    run.ended = 1;
    run.exitStatus = 4;
    run.droppedBytes = 12;
    run.startedBy = u"root";
    // The length is given because a string built from the literal alone would end at the zero byte
    // and hold just "a". The three bytes must come back whole.
    const std::string output("a\0b", 3);
    ASSERT_EQ(m_db->Update(run, output, true), Status::Success);

    std::vector<HistoryRun> runs;
    const uint32_t entry = 3;
    // The run was stored as alice, so this also checks that accounts match whatever their letter
    // case.
    ASSERT_EQ(m_db->Query(u"ALICE", &entry, 10, runs), Status::Success);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, run.command);
    EXPECT_EQ(runs[0].exitStatus, 4);
    EXPECT_EQ(runs[0].end, 1002);
    EXPECT_EQ(runs[0].startedBy, u"root");
    EXPECT_EQ(runs[0].outputBytes, 3u);
    std::string got;
    uint64_t dropped = 0;
    bool cut = false;
    ASSERT_EQ(m_db->Output(run.run, got, dropped, cut), Status::Success);
    EXPECT_EQ(got, output);
    EXPECT_EQ(dropped, 12u);
    EXPECT_TRUE(cut);
    EXPECT_EQ(m_db->Output(run.run + 1, got, dropped, cut), Status::NotFound);
    // A run is rewritten only under its own owner and entry.
    HistoryRun other = run;
    other.entry = 4;
    EXPECT_EQ(m_db->Update(other, "", false), Status::NotFound);
}

TEST_F(RunHistoryDatabaseTest, QueriesAreNewestFirstAndPruningKeepsTheNewestAndTheRecent) {
    // Five rounds of three inserts give alice ten runs and bob five, with starts 0, 100, 200, 300
    // and 400. Numbers and starts rise together.
    for (int i = 0; i < 5; ++i) {
        for (const auto& [account, entry] : std::vector<std::pair<std::u16string, uint32_t>>{
                 {u"alice", 1}, {u"alice", 2}, {u"bob", 1}}) {
            HistoryRun run = RunOf(account, entry, 100 * i);
            ASSERT_EQ(m_db->Insert(run, "x", false), Status::Success);
        }
    }
    std::vector<HistoryRun> runs;
    ASSERT_EQ(m_db->Query(u"", nullptr, 4, runs), Status::Success);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_GT(runs[0].run, runs[1].run);
    ASSERT_EQ(m_db->Query(u"alice", nullptr, 100, runs), Status::Success);
    EXPECT_EQ(runs.size(), 10u);

    // Keeps the two newest of alice's five runs of entry 1, those started at 400 and 300.
    ASSERT_EQ(m_db->PruneEntry(u"alice", 1, 2), Status::Success);
    const uint32_t one = 1;
    ASSERT_EQ(m_db->Query(u"alice", &one, 100, runs), Status::Success);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, 400);
    EXPECT_EQ(runs[1].start, 300);

    // The bound itself is kept: bob's runs at 0, 100 and 200 go, those at 300 and 400 stay.
    ASSERT_EQ(m_db->PruneOlderThan(300), Status::Success);
    ASSERT_EQ(m_db->Query(u"bob", nullptr, 100, runs), Status::Success);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].start, 300);
    // Numbers are never reused after a prune.
    const uint64_t newest = runs[0].run;
    // Every start so far is at most 400, so this removes all runs. The last number must still not
    // fall below bob's newest, which was the last one inserted.
    ASSERT_EQ(m_db->PruneOlderThan(1000), Status::Success);
    uint64_t last = 0;
    ASSERT_EQ(m_db->LastRunNumber(last), Status::Success);
    EXPECT_GE(last, newest);
    HistoryRun run = RunOf(u"bob", 1, 2000);
    ASSERT_EQ(m_db->Insert(run, "", false), Status::Success);
    EXPECT_GT(run.run, last);
    // A number given by the caller is kept, and counts for the next.
    HistoryRun chosen = RunOf(u"bob", 1, 2000);
    chosen.run = run.run + 10;
    ASSERT_EQ(m_db->Begin(), Status::Success);
    ASSERT_EQ(m_db->Insert(chosen, "", false), Status::Success);
    ASSERT_EQ(m_db->Commit(), Status::Success);
    ASSERT_EQ(m_db->LastRunNumber(last), Status::Success);
    EXPECT_EQ(last, run.run + 10);
}

// The newest run of each entry, whatever the letter case its account was
// recorded in, newest first and up to the limit.
TEST_F(RunHistoryDatabaseTest, TheLatestAreTheNewestRunOfEachEntry) {
    // All seven get the same start, so only the run number can order them. Inserts 3, 4 and 5
    // supersede 0, 2 and 1, which leaves four entries.
    const struct {
        const char16_t* account;
        uint32_t entry;
    } inserts[] = {{u"alice", 1}, {u"alice", 2}, {u"bob", 1},  {u"ALICE", 1},
                   {u"bob", 1},   {u"alice", 2}, {u"carol", 7}};
    std::vector<uint64_t> numbers;
    for (const auto& insert : inserts) {
        HistoryRun run = RunOf(insert.account, insert.entry, 1000);
        ASSERT_EQ(m_db->Insert(run, "", false), Status::Success);
        numbers.push_back(run.run);
    }
    std::vector<HistoryRun> latest;
    ASSERT_EQ(m_db->QueryLatest(100, latest), Status::Success);
    ASSERT_EQ(latest.size(), 4u);
    EXPECT_EQ(latest[0].run, numbers[6]); // carol 7
    EXPECT_EQ(latest[1].run, numbers[5]); // alice 2
    EXPECT_EQ(latest[2].run, numbers[4]); // bob 1
    EXPECT_EQ(latest[3].run, numbers[3]); // alice 1, recorded as ALICE
    // The limit applies after the ordering, and the earlier four results are replaced, not added
    // to.
    ASSERT_EQ(m_db->QueryLatest(2, latest), Status::Success);
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[1].run, numbers[5]);
}

// The service keeps a writer and a reader on the file: opening the second
// must leave the first one's locks, or another process takes the database
// as unused and removes the write-ahead log under it.
TEST_F(RunHistoryDatabaseTest, ASecondConnectionLeavesTheFirstOnesLocks) {
    HistoryRun run = RunOf(u"alice", 1, 1000);
    ASSERT_EQ(m_db->Insert(run, "", false), Status::Success);
    uint64_t last = 0;
    ASSERT_EQ(m_db->LastRunNumber(last), Status::Success);
    const int held = PosixLocksHeldOn(Root::HistoryFile());
    // Without a lock to begin with, the comparisons below would hold trivially as 0 == 0.
    ASSERT_GT(held, 0);

    std::unique_ptr<RunHistoryDatabase> second;
    ASSERT_EQ(RunHistoryDatabase::Open(Root::HistoryFile(), second), Status::Success);
    // POSIX locks belong to the process, and closing any descriptor of the file drops all the
    // process holds on it. An Open that opened and closed the file for a check of its own would
    // therefore lower this count.
    EXPECT_EQ(PosixLocksHeldOn(Root::HistoryFile()), held);
    second.reset();
    EXPECT_EQ(PosixLocksHeldOn(Root::HistoryFile()), held);

    // A file opened up to others is still brought back, by its path.
    ASSERT_EQ(chmod(Root::HistoryFile().c_str(), 0666), 0);
    ASSERT_EQ(RunHistoryDatabase::Open(Root::HistoryFile(), second), Status::Success);
    EXPECT_EQ(PosixLocksHeldOn(Root::HistoryFile()), held);
    struct stat info {};
    ASSERT_EQ(stat(Root::HistoryFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(RunHistoryDatabaseTest, ALinkInPlaceOfTheFileIsRefused) {
    // The link leads to a valid database, so the refusal is due to the link and not to its target.
    const std::string link = Root::Path() + "/linked.db";
    ASSERT_EQ(symlink(Root::HistoryFile().c_str(), link.c_str()), 0);
    std::unique_ptr<RunHistoryDatabase> linked;
    EXPECT_EQ(RunHistoryDatabase::Open(link, linked), Status::AccessDenied);
}

} // namespace

namespace {

// A query by failure and start: reasons 1 (exit status tells), 2 and 5 fail
// here, 3 and 7 do not; only runs at or after the bound come back.
TEST_F(RunHistoryDatabaseTest, RunsSinceAMomentAndTheFailedOnesAmongThem) {
    // Each start is different, so a start alone identifies a row in the results.
    struct Stored {
        const char16_t* account;
        uint32_t entry;
        int64_t start;
        uint32_t reason;
        int32_t exit;
        uint32_t signal;
        bool failed;
    } stored[] = {
        {u"alice", 1, 100, 1, 0, 0, false}, {u"alice", 1, 200, 1, 2, 0, true},
        {u"alice", 2, 300, 1, -1, 15, true}, {u"alice", 2, 400, 2, -1, 15, true},
        {u"bob", 1, 500, 3, -1, 15, false},  {u"bob", 1, 600, 5, -1, 0, true},
        {u"bob", 2, 700, 7, -1, 0, false},   {u"ALICE", 1, 800, 1, 1, 0, true},
    };
    for (const Stored& s : stored) {
        HistoryRun run = RunOf(s.account, s.entry, s.start);
        run.ended = s.reason;
        run.exitStatus = s.exit;
        run.signal = s.signal;
        ASSERT_EQ(m_db->Insert(run, "", false), Status::Success);
    }
    // The list names the reasons that always count as failed; for the last value, 1, a nonzero
    // exit status decides. The run at 500 has status -1 but reason 3, so it does not count.
    const RunHistoryDatabase::Failure failure{{2, 5, 6}, 1};
    // Keeps the order of the runs, so the comparison checks newest first as well as which runs
    // were found.
    auto starts = [](const std::vector<HistoryRun>& runs) {
        std::vector<int64_t> got;
        for (const HistoryRun& run : runs) {
            got.push_back(run.start);
        }
        return got;
    };
    const uint32_t one = 1;
    // An empty account or a null entry matches all. With since 350, the runs at 500 and 700 appear
    // only when failures are not asked for; with limit 2, the newest failures, 800 and 600, are
    // kept.
    const struct {
        const char16_t* account;
        const uint32_t* entry;
        int64_t since;
        bool failed;
        uint32_t limit;
        std::vector<int64_t> want;
    } cases[] = {
        {u"", nullptr, 0, true, 100, {800, 600, 400, 300, 200}},
        {u"", nullptr, 350, true, 100, {800, 600, 400}},
        {u"", nullptr, 350, false, 100, {800, 700, 600, 500, 400}},
        {u"alice", nullptr, 0, true, 100, {800, 400, 300, 200}},
        {u"alice", &one, 0, true, 100, {800, 200}},
        {u"bob", nullptr, 0, true, 100, {600}},
        {u"", nullptr, 0, true, 2, {800, 600}},
        {u"", nullptr, 900, true, 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.since << (c.failed ? " failed" : "") << " "
                                        << (c.entry ? 1 : 0));
        std::vector<HistoryRun> runs;
        // A null failure turns that filter off.
        ASSERT_EQ(m_db->QuerySince(c.account, c.entry, c.since, c.failed ? &failure : nullptr,
                                   c.limit, runs),
                  Status::Success);
        EXPECT_EQ(starts(runs), c.want);
    }
}

} // namespace
