#pragma once

#include "platform/common/Status.h"
#include "platform/history/HistoryRun.h"
#include "platform/sqlite/SqliteStatement.h"

#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace platform {

// The run history of one computer, an SQLite file below its root (created
// readable by root and the administrators only, like the event log):
//   runs(run INTEGER PRIMARY KEY AUTOINCREMENT, account, entry, command,
//        ran_as, started_by, start_time, end_time, duration_ms, reason,
//        exit_status, signal, output BLOB, dropped, cut)
// AUTOINCREMENT keeps run numbers increasing and never reused, also after
// the oldest runs were pruned. Account names compare ignoring letter case.
// One connection, used by one thread at a time.
class RunHistoryDatabase {
public:
    ~RunHistoryDatabase();
    RunHistoryDatabase(const RunHistoryDatabase&) = delete;
    RunHistoryDatabase& operator=(const RunHistoryDatabase&) = delete;

    // Opens the file, creating it and its table when missing.
    static Status Open(const std::string& path, std::unique_ptr<RunHistoryDatabase>& db);

    // Adds a run under its number, or, when that is 0, the next one, which
    // it then sets.
    Status Insert(HistoryRun& run, const std::string& output, bool cut);
    // The highest number given so far, pruned runs included; 0 for none.
    Status LastRunNumber(uint64_t& run);
    // Several writes as one transaction: much cheaper than one each.
    Status Begin();
    Status Commit();
    // Undoes the open transaction's writes.
    Status Rollback();
    // Rewrites everything of a run but its number and its owner.
    Status Update(const HistoryRun& run, const std::string& output, bool cut);

    // The newest `limit` runs, newest first: of every account when `account`
    // is empty, else of that account, and of one entry when `entry` is set.
    Status Query(const std::u16string& account, const uint32_t* entry, uint32_t limit,
                 std::vector<HistoryRun>& runs);
    // Runs chosen by what the caller means by failure: the newest `limit`
    // of them that started at `since` or later, of every account when
    // `account` is empty (and of one entry when `entry` is set). With
    // `failed`, only those whose reason is one of `failedReasons`, or is
    // `exitReason` with an exit status other than 0 or a signal.
    struct Failure {
        std::vector<uint32_t> failedReasons;
        uint32_t exitReason = 0;
    };
    Status QuerySince(const std::u16string& account, const uint32_t* entry, int64_t since,
                      const Failure* failed, uint32_t limit, std::vector<HistoryRun>& runs);
    // The newest run of each entry (at most `limit` entries), newest first.
    Status QueryLatest(uint32_t limit, std::vector<HistoryRun>& runs);
    // A run's kept output. NotFound for a run not (or no longer) kept.
    Status Output(uint64_t run, std::string& output, uint64_t& dropped, bool& cut);

    // Keeps the newest `runsPerEntry` runs of the entry; drops the runs of
    // every entry that started before `oldest`.
    Status PruneEntry(const std::u16string& account, uint32_t entry, uint32_t runsPerEntry);
    Status PruneOlderThan(int64_t oldest);

private:
    explicit RunHistoryDatabase(sqlite3* db) : m_db(db) {}
    Status Prepare();
    Status Execute(const char* sql);
    // Steps a bound query to its end, each row a run.
    Status CollectRuns(SqliteStatement& query, std::vector<HistoryRun>& runs);

    sqlite3* m_db;
    SqliteStatement m_insert;
    SqliteStatement m_update;
    SqliteStatement m_queryAll;
    SqliteStatement m_queryAccount;
    SqliteStatement m_queryEntry;
    SqliteStatement m_queryLatest;
    SqliteStatement m_querySince;
    SqliteStatement m_output;
    SqliteStatement m_pruneEntry;
    SqliteStatement m_pruneAge;
    SqliteStatement m_lastRun;
};

} // namespace platform
