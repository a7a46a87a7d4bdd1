#include "platform/history/RunHistoryDatabase.h"

#include "platform/common/Text.h"
#include "platform/paths/AdminFile.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteStatement.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace platform {

namespace {

// AUTOINCREMENT makes SQLite remember the highest number given, so a pruned run's number is not
// handed out again. NOCASE makes account comparisons ignore the case of ASCII letters, in the
// indexes and the grouping too.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS runs("
    " run INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL COLLATE NOCASE,"
    " entry INTEGER NOT NULL, command TEXT NOT NULL, ran_as TEXT NOT NULL,"
    " started_by TEXT NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL,"
    " duration_ms INTEGER NOT NULL, reason INTEGER NOT NULL, exit_status INTEGER NOT NULL,"
    " signal INTEGER NOT NULL, output BLOB NOT NULL, dropped INTEGER NOT NULL,"
    " cut INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS runs_by_entry ON runs(account, entry, run);"
    "CREATE INDEX IF NOT EXISTS runs_by_start ON runs(start_time);";

constexpr const char* kColumns =
    "run, account, entry, command, ran_as, started_by, start_time, end_time, duration_ms, reason,"
    " exit_status, signal, length(output), dropped, due_time";

// Files made before runs knew their due minute get the column, once: the
// check and the change are one write transaction, so two processes opening
// such a file at once do not both add it.
int AddDueColumn(sqlite3* db) {
    SqliteTransaction transaction(db, "BEGIN IMMEDIATE");
    int rc = transaction.BeginResult();
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_stmt* query = nullptr;
    rc = sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('runs') WHERE name = 'due_time'",
                            -1, &query, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = sqlite3_step(query);
    sqlite3_finalize(query);
    if (rc == SQLITE_DONE)
        rc = SqliteExecute(db, "ALTER TABLE runs ADD COLUMN due_time INTEGER NOT NULL DEFAULT 0");
    else if (rc == SQLITE_ROW)
        rc = SQLITE_OK;
    return rc == SQLITE_OK ? transaction.Commit() : rc;
}

// The output is bound as bytes so that it is stored as a BLOB: length() then counts bytes, where
// for TEXT it would count characters and stop at a zero.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The fields after the number, in the order of the insert's and the
// update's parameters 2 to 15.
void BindFields(SqliteStatement& s, const HistoryRun& run, const std::string& output, bool cut) {
    // Parameter 1, the run's number, is left to the caller, because Insert may omit it and Update
    // needs it to find the row.
    s.Bind(2, ToUtf8(run.account));
    s.Bind(3, static_cast<int64_t>(run.entry));
    s.Bind(4, ToUtf8(run.command));
    s.Bind(5, ToUtf8(run.ranAs));
    s.Bind(6, ToUtf8(run.startedBy));
    s.Bind(7, run.start);
    s.Bind(8, run.end);
    s.Bind(9, static_cast<int64_t>(run.durationMs));
    s.Bind(10, static_cast<int64_t>(run.ended));
    s.Bind(11, static_cast<int64_t>(run.exitStatus));
    s.Bind(12, static_cast<int64_t>(run.signal));
    s.BindBlob(13, Bytes(output));
    s.Bind(14, static_cast<int64_t>(run.droppedBytes));
    s.Bind(15, cut ? 1 : 0);
}

HistoryRun ReadRun(const SqliteStatement& s) {
    HistoryRun run;
    run.run = static_cast<uint64_t>(s.ColumnInt(0));
    run.account = FromUtf8(s.ColumnText(1));
    run.entry = static_cast<uint32_t>(s.ColumnInt(2));
    run.command = FromUtf8(s.ColumnText(3));
    run.ranAs = FromUtf8(s.ColumnText(4));
    run.startedBy = FromUtf8(s.ColumnText(5));
    run.start = s.ColumnInt(6);
    run.end = s.ColumnInt(7);
    run.durationMs = static_cast<uint64_t>(s.ColumnInt(8));
    run.ended = static_cast<uint32_t>(s.ColumnInt(9));
    run.exitStatus = static_cast<int32_t>(s.ColumnInt(10));
    run.signal = static_cast<uint32_t>(s.ColumnInt(11));
    run.outputBytes = static_cast<uint64_t>(s.ColumnInt(12));
    run.droppedBytes = static_cast<uint64_t>(s.ColumnInt(13));
    run.due = s.ColumnInt(14);
    return run;
}

// For statements that return no rows: a result of SQLITE_ROW counts as a failure here, as does an
// error.
Status StepToEnd(SqliteStatement& s, sqlite3* db) {
    const int rc = s.Step();
    return rc == SQLITE_DONE ? Status::Success : Fail(StatusFromSqlite(rc, db));
}

} // namespace

RunHistoryDatabase::~RunHistoryDatabase() {
    if (m_db != nullptr) {
        // The prepared statements are members and still exist while this body runs. sqlite3_close
        // would refuse with SQLITE_BUSY then; the v2 call puts off the real close until the last
        // statement is finalized.
        sqlite3_close_v2(m_db);
    }
}

Status RunHistoryDatabase::Open(const std::string& path, std::unique_ptr<RunHistoryDatabase>& db) {
    // Commands and their output are the administrators' business: the file
    // is made, or brought back, to their mode before SQLite opens it, and
    // SQLite gives its -wal and -shm files the same. Never by opening it:
    // another connection of this process may hold its locks.
    const Status made = PrepareAdminFile(path);
    if (!Succeeded(made)) {
        return Fail(made);
    }
    sqlite3* handle = nullptr;
    int rc = SqliteOpen(path, {}, kSqliteBusyMs, handle);
    std::unique_ptr<RunHistoryDatabase> opened(new RunHistoryDatabase(handle));
    if (rc != SQLITE_OK) {
        return Fail(StatusFromSqlite(rc, handle));
    }
    // One record is written per run; write-ahead mode keeps that from
    // waiting for the disk, and readers from waiting for the writer.
    bool wal = false;
    rc = SqliteUseWriteAheadLog(handle, kSqliteBusyMs, wal);
    if (rc == SQLITE_OK) {
        int version = 0;
        rc = SqliteSetUpSchema(handle, kSchema, version);
    }
    if (rc == SQLITE_OK) {
        rc = AddDueColumn(handle);
    }
    Status s = StatusFromSqlite(rc, handle);
    if (Succeeded(s)) {
        s = opened->Prepare();
    }
    if (!Succeeded(s)) {
        return Fail(s);
    }
    db = std::move(opened);
    return Status::Success;
}

Status RunHistoryDatabase::Execute(const char* sql) {
    const int rc = SqliteExecute(m_db, sql);
    return rc == SQLITE_OK ? Status::Success : Fail(StatusFromSqlite(rc, m_db));
}

Status RunHistoryDatabase::Prepare() {
    const std::string select = std::string("SELECT ") + kColumns + " FROM runs";
    const std::string all = select + " ORDER BY run DESC LIMIT ?1";
    const std::string account = select + " WHERE account = ?2 ORDER BY run DESC LIMIT ?1";
    const std::string entry =
        select + " WHERE account = ?2 AND entry = ?3 ORDER BY run DESC LIMIT ?1";
    // runs_by_entry makes each group's newest run one step of the index.
    const std::string latest = select +
                               " WHERE run IN (SELECT MAX(run) FROM runs GROUP BY account, entry)"
                               " ORDER BY run DESC LIMIT ?1";
    // ?5 is 0 for every run, else 1 with the failing reasons as the JSON
    // array ?6 and the reason whose exit status tells as ?7.
    const std::string since =
        select +
        " WHERE (?2 IS NULL OR account = ?2) AND (?3 IS NULL OR entry = ?3) AND start_time >= ?4"
        " AND (?5 = 0 OR reason IN (SELECT value FROM json_each(?6))"
        " OR (reason = ?7 AND (exit_status != 0 OR signal != 0)))"
        " ORDER BY run DESC LIMIT ?1";
    struct Item {
        SqliteStatement& statement;
        const char* sql;
    };
    const Item items[] = {
        {m_insert,
         "INSERT INTO runs(run, account, entry, command, ran_as, started_by, start_time,"
         " end_time, duration_ms, reason, exit_status, signal, output, dropped, cut,"
         " due_time)"
         " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"},
        {m_update,
         "UPDATE runs SET command = ?4, ran_as = ?5, started_by = ?6, start_time = ?7,"
         " end_time = ?8, duration_ms = ?9, reason = ?10, exit_status = ?11, signal = ?12,"
         " output = ?13, dropped = ?14, cut = ?15 WHERE run = ?1"
         " AND account = ?2 AND entry = ?3"},
        {m_queryAll, all.c_str()},
        {m_queryAccount, account.c_str()},
        {m_queryEntry, entry.c_str()},
        {m_queryLatest, latest.c_str()},
        {m_querySince, since.c_str()},
        {m_output, "SELECT output, dropped, cut FROM runs WHERE run = ?1"},
        {m_pruneEntry, "DELETE FROM runs WHERE account = ?1 AND entry = ?2 AND run NOT IN"
                       " (SELECT run FROM runs WHERE account = ?1 AND entry = ?2"
                       " ORDER BY run DESC LIMIT ?3)"},
        {m_pruneAge, "DELETE FROM runs WHERE start_time < ?1"},
        {m_lastRun, "SELECT seq FROM sqlite_sequence WHERE name = 'runs'"},
    };
    for (const Item& item : items) {
        const Status s = item.statement.Prepare(m_db, item.sql);
        if (!Succeeded(s)) {
            return Fail(s);
        }
    }
    return Status::Success;
}

Status RunHistoryDatabase::Insert(HistoryRun& run, const std::string& output, bool cut) {
    SqliteStatement::Scope scope(m_insert);
    if (run.run != 0) {
        m_insert.Bind(1, static_cast<int64_t>(run.run));
    }
    BindFields(m_insert, run, output, cut);
    m_insert.Bind(16, run.due);
    const Status s = StepToEnd(m_insert, m_db);
    if (Succeeded(s)) {
        run.run = static_cast<uint64_t>(sqlite3_last_insert_rowid(m_db));
    }
    return s;
}

// Reads SQLite's own counter and not MAX(run), so pruned runs still count: if runs up to 42
// existed and all were deleted, the answer is 42. Before the first insert the counter has no row,
// which gives 0.
Status RunHistoryDatabase::LastRunNumber(uint64_t& run) {
    SqliteStatement::Scope scope(m_lastRun);
    const int rc = m_lastRun.Step();
    if (rc == SQLITE_DONE) {
        run = 0;
        return Status::Success;
    }
    if (rc != SQLITE_ROW) {
        return Fail(StatusFromSqlite(rc, m_db));
    }
    run = static_cast<uint64_t>(m_lastRun.ColumnInt(0));
    return Status::Success;
}

Status RunHistoryDatabase::Begin() {
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
    // through the transaction.
    return Execute("BEGIN IMMEDIATE");
}

Status RunHistoryDatabase::Commit() {
    // The failure is read before the rollback, which would replace the
    // system's error behind it.
    const Status s = Execute("COMMIT");
    if (!Succeeded(s)) {
        // A COMMIT that fails, as when the database is busy, can leave the transaction open, and
        // the next BEGIN would then fail. The rollback's own result is ignored, since the commit's
        // failure is the one to report.
        SqliteExecute(m_db, "ROLLBACK");
    }
    return s;
}

Status RunHistoryDatabase::Rollback() {
    return Execute("ROLLBACK");
}

// Account and entry are part of the condition and are not changed: a run number that belongs to
// another entry matches nothing and gives NotFound.
Status RunHistoryDatabase::Update(const HistoryRun& run, const std::string& output, bool cut) {
    SqliteStatement::Scope scope(m_update);
    m_update.Bind(1, static_cast<int64_t>(run.run));
    BindFields(m_update, run, output, cut);
    const Status s = StepToEnd(m_update, m_db);
    // An UPDATE that matches no row still ends with SQLITE_DONE, so only the change count tells a
    // missing run. SQLite counts matched rows even if their values stay the same.
    if (Succeeded(s) && sqlite3_changes(m_db) == 0) {
        return Fail(Status::NotFound);
    }
    return s;
}

// An empty account selects all runs, and the entry is then ignored. Without an entry the account's
// runs are listed, newest number first.
Status RunHistoryDatabase::Query(const std::u16string& account, const uint32_t* entry,
                                 uint32_t limit, std::vector<HistoryRun>& runs) {
    SqliteStatement& s =
        account.empty() ? m_queryAll : (entry == nullptr ? m_queryAccount : m_queryEntry);
    SqliteStatement::Scope scope(s);
    // Widened to 64 bits so that the largest limit stays positive; SQLite takes a negative LIMIT
    // as no limit. Zero returns no runs.
    s.Bind(1, static_cast<int64_t>(limit));
    if (!account.empty()) {
        s.Bind(2, ToUtf8(account));
    }
    if (!account.empty() && entry != nullptr) {
        s.Bind(3, static_cast<int64_t>(*entry));
    }
    return CollectRuns(s, runs);
}

// Gives one run per account and entry. If entry 1 has runs 4 and 7 and entry 2 has run 5, the
// result is 7 and then 5.
Status RunHistoryDatabase::QueryLatest(uint32_t limit, std::vector<HistoryRun>& runs) {
    SqliteStatement::Scope scope(m_queryLatest);
    m_queryLatest.Bind(1, static_cast<int64_t>(limit));
    return CollectRuns(m_queryLatest, runs);
}

Status RunHistoryDatabase::QuerySince(const std::u16string& account, const uint32_t* entry,
                                      int64_t since, const Failure* failed, uint32_t limit,
                                      std::vector<HistoryRun>& runs) {
    SqliteStatement& s = m_querySince;
    SqliteStatement::Scope scope(s);
    s.Bind(1, static_cast<int64_t>(limit));
    if (account.empty()) {
        s.BindNull(2);
    } else {
        s.Bind(2, ToUtf8(account));
    }
    if (entry == nullptr) {
        s.BindNull(3);
    } else {
        s.Bind(3, static_cast<int64_t>(*entry));
    }
    s.Bind(4, since);
    s.Bind(5, failed != nullptr ? 1 : 0);
    std::string reasons = "[";
    if (failed != nullptr) {
        for (size_t i = 0; i < failed->failedReasons.size(); ++i) {
            reasons += (i ? "," : "") + std::to_string(failed->failedReasons[i]);
        }
    }
    s.Bind(6, reasons + "]");
    s.Bind(7, static_cast<int64_t>(failed != nullptr ? failed->exitReason : 0));
    return CollectRuns(s, runs);
}

// Expects a statement already bound, inside the caller's scope. The caller's list is replaced only
// after the last row, so an error midway does not leave half a list.
Status RunHistoryDatabase::CollectRuns(SqliteStatement& query, std::vector<HistoryRun>& runs) {
    std::vector<HistoryRun> found;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        found.push_back(ReadRun(query));
    }
    if (rc != SQLITE_DONE) {
        return Fail(StatusFromSqlite(rc, m_db));
    }
    runs = std::move(found);
    return Status::Success;
}

Status RunHistoryDatabase::Output(uint64_t run, std::string& output, uint64_t& dropped, bool& cut) {
    SqliteStatement::Scope scope(m_output);
    m_output.Bind(1, static_cast<int64_t>(run));
    const int rc = m_output.Step();
    // Ending without a row means that no run has this number; a run without output still has a row
    // and succeeds with an empty string.
    if (rc == SQLITE_DONE) {
        return Fail(Status::NotFound);
    }
    if (rc != SQLITE_ROW) {
        return Fail(StatusFromSqlite(rc, m_db));
    }
    const std::vector<uint8_t> bytes = m_output.ColumnBlob(0);
    // Copied by range and not as a C string, so zero bytes in the output survive.
    output.assign(bytes.begin(), bytes.end());
    dropped = static_cast<uint64_t>(m_output.ColumnInt(1));
    cut = m_output.ColumnInt(2) != 0;
    return Status::Success;
}

// Keeps the entry's highest run numbers and deletes the rest: with runs 3, 5, 8 and 9 and a limit
// of 2, runs 3 and 5 go. A limit of 0 deletes them all. Having nothing to delete is a success.
Status RunHistoryDatabase::PruneEntry(const std::u16string& account, uint32_t entry,
                                      uint32_t runsPerEntry) {
    SqliteStatement::Scope scope(m_pruneEntry);
    m_pruneEntry.Bind(1, ToUtf8(account));
    m_pruneEntry.Bind(2, static_cast<int64_t>(entry));
    m_pruneEntry.Bind(3, static_cast<int64_t>(runsPerEntry));
    return StepToEnd(m_pruneEntry, m_db);
}

// Applies to all accounts and goes by the start time, in seconds as stored. The comparison is
// strict, so a run started exactly at the given time stays.
Status RunHistoryDatabase::PruneOlderThan(int64_t oldest) {
    SqliteStatement::Scope scope(m_pruneAge);
    m_pruneAge.Bind(1, oldest);
    return StepToEnd(m_pruneAge, m_db);
}

} // namespace platform
