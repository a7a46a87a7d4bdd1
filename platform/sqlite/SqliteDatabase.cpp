#include "platform/sqlite/SqliteDatabase.h"

#include "platform/sqlite/SqliteStatement.h"

#include <sqlite3.h>

namespace platform {

int SqliteOpen(const std::string& path, const SqliteOpenMode& mode, int busyMs, sqlite3*& db) {
    // SQLite's count of its own memory takes a process-wide lock on every
    // allocation, which a scan of many rows pays for each; nothing here reads
    // the count. It can only be turned off before SQLite's first use.
    static const bool noMemoryCount = [] {
        return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    }();
    (void)noMemoryCount;
    const int flags = SQLITE_OPEN_READWRITE | (mode.create ? SQLITE_OPEN_CREATE : 0) |
                      (mode.ownLocking ? SQLITE_OPEN_NOMUTEX : 0);
    db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        return rc;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyMs);
    return SQLITE_OK;
}

int SqliteUserVersion(sqlite3* db, int& version) {
    SqliteStatement read;
    int rc = read.PrepareOnce(db, "PRAGMA user_version");
    if (rc == SQLITE_OK) {
        rc = read.Step();
    }
    if (rc != SQLITE_ROW) {
        return rc;
    }
    version = static_cast<int>(read.ColumnInt(0));
    return SQLITE_OK;
}

int SqliteUseWriteAheadLog(sqlite3* db, int busyMs, bool& wal) {
    constexpr int kRetryMs = 10;
    const int attempts = busyMs / kRetryMs;
    wal = false;
    for (int i = 0;; ++i) {
        SqliteStatement mode;
        int rc = mode.PrepareOnce(db, "PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) {
            rc = mode.Step();
        }
        if (rc == SQLITE_ROW) {
            wal = mode.ColumnText(0) == "wal";
            return SqliteExecute(db, "PRAGMA synchronous=NORMAL");
        }
        if ((rc & 0xFF) != SQLITE_BUSY || i >= attempts) {
            return rc;
        }
        sqlite3_sleep(kRetryMs);
    }
}

int SqliteUseWriteAheadLog(sqlite3* db, int busyMs) {
    bool wal = false;
    const int rc = SqliteUseWriteAheadLog(db, busyMs, wal);
    return rc == SQLITE_OK && !wal ? SQLITE_ERROR : rc;
}

int SqliteSetUpSchema(sqlite3* db, const char* schema, int& version) {
    SqliteTransaction transaction(db, "BEGIN IMMEDIATE");
    int rc = transaction.BeginResult();
    if (rc == SQLITE_OK) {
        // Another process may have set it up while this one waited for the lock.
        rc = SqliteUserVersion(db, version);
    }
    if (rc == SQLITE_OK && version == 0) {
        rc = SqliteExecute(db, schema);
        if (rc == SQLITE_OK) {
            rc = SqliteUserVersion(db, version);
        }
    }
    return rc == SQLITE_OK ? transaction.Commit() : rc;
}

} // namespace platform
