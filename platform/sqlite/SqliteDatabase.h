#pragma once

#include <string>

struct sqlite3;

namespace platform {

// The opening sequence every database of the layer goes through, in this
// order: SqliteOpen, a first read (SqliteUserVersion) that tells a file that
// is not a database, SqliteUseWriteAheadLog, and SqliteSetUpSchema for a
// file without tables. Each returns SQLite's result code, for the caller to
// map with its own SqliteStatusPolicy.

// How long a connection waits for another connection's lock.
inline constexpr int kSqliteBusyMs = 5000;

struct SqliteOpenMode {
    bool create = false;     // make the file when it is missing
    bool ownLocking = false; // the owner serialises every call: no mutex of SQLite's
};

// Opens `path` for reading and writing, with extended result codes and a
// busy timeout of `busyMs`. `db` is set even on failure (but for a lack of
// memory), for the caller to close.
int SqliteOpen(const std::string& path, const SqliteOpenMode& mode, int busyMs, sqlite3*& db);

// The schema version the file records (0 for a new, empty database). As the
// first access to the file, this is what fails on a file that is not a
// database.
int SqliteUserVersion(sqlite3* db, int& version);

// Asks for write-ahead logging, and then synchronous=NORMAL: in that mode it
// keeps the file whole through any crash, and only a power loss can take
// back the last commits, where a disk sync per commit made every write wait
// for the disk. The mode is kept in the file, so only the first opening
// changes it; that change takes no busy handler, so it is tried again for up
// to `busyMs` while another connection holds the file. `wal` tells whether
// the file is in write-ahead mode now (a database in memory keeps its own).
int SqliteUseWriteAheadLog(sqlite3* db, int busyMs, bool& wal);
// The same for a database that needs the mode: SQLITE_ERROR when the file
// stays in another.
int SqliteUseWriteAheadLog(sqlite3* db, int busyMs);

// Runs `schema` when the file's user_version is 0, inside one write
// transaction: two processes opening a new file at once would otherwise
// both find no tables and one of them fail. `version` is the file's
// user_version afterwards.
int SqliteSetUpSchema(sqlite3* db, const char* schema, int& version);

} // namespace platform
