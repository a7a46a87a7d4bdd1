/*
 * Stores event records in an SQLite file and reads them back, one connection per object. Open
 * makes the file first when asked to, then the connection, the write-ahead log and the tables, and
 * hands over an object only once all of that worked. Append goes through AppendAll, which writes
 * an event row and then its insertion strings under the number SQLite gave that row. Read joins
 * the two tables again in memory. SQLite result codes become the log's statuses through one
 * mapping.
 */
#include "platform/eventlog/EventLogDatabase.h"

#include "platform/common/Text.h"
#include "platform/security/AdministratorGroups.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteStatement.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

// Both statements can run on every open, as tables that exist are left alone. The key of strings
// is the pair of record and position, so a record can't hold two strings at one position, and the
// rows lie in the order in which Read asks for them.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS events("
                                " record INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " time INTEGER NOT NULL,"
                                " source TEXT NOT NULL,"
                                " type INTEGER NOT NULL,"
                                " category INTEGER NOT NULL,"
                                " id INTEGER NOT NULL,"
                                " user BLOB);"
                                "CREATE TABLE IF NOT EXISTS strings("
                                " record INTEGER NOT NULL REFERENCES events(record),"
                                " position INTEGER NOT NULL,"
                                " text TEXT NOT NULL,"
                                " PRIMARY KEY(record, position)) WITHOUT ROWID;";

// The log's own meanings: damage is a bad file, and a full disk is the
// log's allotted space used up.
constexpr SqliteStatusPolicy kLogStatus{Status::BadFormat, Status::AllottedSpaceExceeded, false,
                                        false};

Status MapSqlite(int rc) {
    return StatusFromSqlite(rc, nullptr, kLogStatus);
}

// The log holds command lines and account identifiers, so it has the
// registry's access: read and write for root and the administrators group
// (the first configured group that exists), nothing for others. SQLite gives
// its -wal and -shm files the same.
Status CreateLogFile(const std::string& path) {
    // With O_EXCL only one of several processes creating the log at once makes the file. The
    // others get EEXIST, which counts as success, since the file they wanted is there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0) {
        return errno == EEXIST   ? Status::Success
               : errno == ENOENT ? Status::PathNotFound
                                 : Status::AccessDenied;
    }
    ::fchmod(fd, 0660);
    // A name without a group leaves found null and the next name is tried. With two names of which
    // only the second exists, the file goes to the second.
    for (const auto& name : AdministratorGroups::Names()) {
        group entry{};
        group* found = nullptr;
        char buffer[4096];
        if (::getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 &&
            found != nullptr) {
            // Only root may hand a file to another group; others keep their own.
            [[maybe_unused]] int rc = ::fchown(fd, static_cast<uid_t>(-1), found->gr_gid);
            break;
        }
    }
    ::close(fd);
    return Status::Success;
}

} // namespace

EventLogDatabase::~EventLogDatabase() {
    // The pointer is null after Abandon, and then the connection must not be closed here.
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
    }
}

Status EventLogDatabase::Open(const std::string& path, bool create,
                              std::unique_ptr<EventLogDatabase>& db) {
    struct stat info;
    // A missing file passes on only with create set. Without it the answer is NotFound, and no
    // empty log is left behind by a mere reader.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || !create) {
            return Fail(errno == EACCES ? Status::AccessDenied : Status::NotFound);
        }
        const Status created = CreateLogFile(path);
        if (!Succeeded(created)) {
            return Fail(created);
        }
    }
    sqlite3* handle = nullptr;
    int rc = SqliteOpen(path, {}, kSqliteBusyMs, handle);
    // Owned before the result is looked at: SQLite can hand out a handle even when opening fails,
    // and that handle has to be closed too.
    std::unique_ptr<EventLogDatabase> opened(new EventLogDatabase(handle));
    if (rc != SQLITE_OK) {
        return Fail(MapSqlite(rc));
    }
    // A record is written per task started: waiting for the disk on each
    // made a minute of many tasks start late. What a power loss can cost is
    // the last records, as with any log the system writes through its cache.
    rc = SqliteUseWriteAheadLog(handle, kSqliteBusyMs);
    if (rc == SQLITE_OK) {
        int version = 0;
        rc = SqliteSetUpSchema(handle, kSchema, version);
    }
    const Status s = MapSqlite(rc);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // The caller's pointer changes only here, so a failed open leaves it as it was.
    db = std::move(opened);
    return Status::Success;
}

Status EventLogDatabase::Append(EventRecord& record) {
    std::vector<EventRecord> one(1);
    // The record is moved into the set and back again, also on failure, so the caller keeps its
    // contents and no strings are copied.
    one[0] = std::move(record);
    const Status s = AppendAll(one);
    record = std::move(one[0]);
    return s;
}

Status EventLogDatabase::AppendAll(std::vector<EventRecord>& records) {
    SqliteTransaction transaction(m_db, "BEGIN IMMEDIATE");
    if (transaction.BeginResult() != SQLITE_OK) {
        return Fail(MapSqlite(transaction.BeginResult()));
    }
    SqliteStatement insert;
    const int insertPrepared =
        insert.PrepareOnce(m_db, "INSERT INTO events(time, source, type, category, id, user)"
                                 " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (insertPrepared != SQLITE_OK) {
        return Fail(MapSqlite(insertPrepared));
    }
    SqliteStatement insertString;
    const int insertStringPrepared = insertString.PrepareOnce(
        m_db, "INSERT INTO strings(record, position, text) VALUES(?1, ?2, ?3)");
    if (insertStringPrepared != SQLITE_OK) {
        return Fail(MapSqlite(insertStringPrepared));
    }
    // The new numbers wait here until the commit has worked. A set that fails halfway leaves the
    // callers' record numbers untouched, as those rows were never kept.
    std::vector<int64_t> numbers;
    numbers.reserve(records.size());
    for (const EventRecord& record : records) {
        SqliteStatement::Scope recordScope(insert);
        insert.Bind(1, record.timeWritten);
        insert.Bind(2, ToUtf8(record.source));
        insert.Bind(3, static_cast<int64_t>(record.type));
        insert.Bind(4, static_cast<int64_t>(record.category));
        insert.Bind(5, static_cast<int64_t>(record.eventId));
        if (record.userSid.empty()) {
            insert.BindNull(6);
        } else {
            insert.BindBlob(6, record.userSid);
        }
        int rc = insert.Step();
        if (rc != SQLITE_DONE) {
            return Fail(MapSqlite(rc));
        }
        // The record column is the table's INTEGER PRIMARY KEY, so the last rowid is the record
        // number. The strings below need it as their key.
        const int64_t number = sqlite3_last_insert_rowid(m_db);
        for (size_t i = 0; i < record.strings.size(); ++i) {
            SqliteStatement::Scope scope(insertString);
            insertString.Bind(1, number);
            // Positions count from 0: record 7 with the strings "a" and "b" gives the rows (7, 0,
            // "a") and (7, 1, "b").
            insertString.Bind(2, static_cast<int64_t>(i));
            insertString.Bind(3, ToUtf8(record.strings[i]));
            rc = insertString.Step();
            if (rc != SQLITE_DONE) {
                return Fail(MapSqlite(rc));
            }
        }
        numbers.push_back(number);
    }
    const int rc = transaction.Commit();
    if (rc != SQLITE_OK) {
        return Fail(MapSqlite(rc));
    }
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].recordNumber = static_cast<uint32_t>(numbers[i]);
    }
    return Status::Success;
}

Status EventLogDatabase::Read(const std::u16string& source, std::vector<EventRecord>& records) {
    // One read transaction, so a writer's record never shows without its
    // insertion strings.
    SqliteTransaction transaction(m_db, "BEGIN");
    if (transaction.BeginResult() != SQLITE_OK) {
        return Fail(MapSqlite(transaction.BeginResult()));
    }
    SqliteStatement select;
    const int selectPrepared =
        select.PrepareOnce(m_db, "SELECT record, time, source, type, category, id, user FROM events"
                                 " ORDER BY record");
    if (selectPrepared != SQLITE_OK) {
        return Fail(MapSqlite(selectPrepared));
    }
    std::vector<EventRecord> result;
    std::unordered_map<int64_t, size_t> byNumber;
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
        EventRecord r;
        r.source = FromUtf8(select.ColumnText(2));
        // Compared here and not in the query, so every event row is read even when one source is
        // asked for.
        if (!source.empty() && !EqualsNoCase(r.source, source)) {
            continue;
        }
        // The full 64-bit number is kept for matching the strings, as the record's own field holds
        // just 32 bits.
        const int64_t number = select.ColumnInt(0);
        r.recordNumber = static_cast<uint32_t>(number);
        r.timeWritten = select.ColumnInt(1);
        r.type = static_cast<uint16_t>(select.ColumnInt(3));
        r.category = static_cast<uint16_t>(select.ColumnInt(4));
        r.eventId = static_cast<uint32_t>(select.ColumnInt(5));
        r.userSid = select.ColumnBlob(6);
        // Maps to an index, not a pointer, because result may move its elements as it grows. If
        // the filter keeps records 3 and 8, the map holds 3 to 0 and 8 to 1.
        byNumber.emplace(number, result.size());
        result.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        return Fail(MapSqlite(rc));
    }
    SqliteStatement strings;
    const int stringsPrepared =
        strings.PrepareOnce(m_db, "SELECT record, text FROM strings ORDER BY record, position");
    if (stringsPrepared != SQLITE_OK) {
        return Fail(MapSqlite(stringsPrepared));
    }
    while ((rc = strings.Step()) == SQLITE_ROW) {
        const auto it = byNumber.find(strings.ColumnInt(0));
        // Strings of records the filter left out have no entry and are passed over. The rest
        // arrive by position, so appending restores their order.
        if (it != byNumber.end()) {
            result[it->second].strings.push_back(FromUtf8(strings.ColumnText(1)));
        }
    }
    if (rc != SQLITE_DONE) {
        return Fail(MapSqlite(rc));
    }
    transaction.Commit();
    // Replaces what the caller had in records, and only after both queries ran to their end.
    records = std::move(result);
    return Status::Success;
}

} // namespace platform
