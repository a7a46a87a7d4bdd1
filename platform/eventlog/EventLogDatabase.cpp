#include "platform/eventlog/EventLogDatabase.h"

#include "platform/common/Text.h"
#include "platform/security/AdministratorGroups.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace platform {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kRetryMs = 10;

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

// The one place where SQLite's result codes become the layer's.
Status MapSqlite(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return Status::Success;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return Status::AccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return Status::BadFormat;
    case SQLITE_NOMEM:
        return Status::OutOfMemory;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Status::Timeout;
    case SQLITE_FULL:
        return Status::AllottedSpaceExceeded;
    default:
        return Status::Failed;
    }
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int PrepareResult() const { return m_rc; }
    sqlite3_stmt* Get() const { return m_statement; }
    void BindText(int index, const std::string& text) {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    std::string ColumnText(int index) const {
        const auto* text = sqlite3_column_text(m_statement, index);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(m_statement, index)))
                    : std::string();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_rc = SQLITE_OK;
};

// Ends a transaction on every path: committed when asked, else rolled back.
class Transaction {
public:
    Transaction(sqlite3* db, const char* begin) : m_db(db) {
        m_rc = sqlite3_exec(db, begin, nullptr, nullptr, nullptr);
    }
    ~Transaction() {
        if (m_rc == SQLITE_OK && !m_done) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    int BeginResult() const { return m_rc; }
    int Commit() {
        m_done = true;
        const int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        return rc;
    }

private:
    sqlite3* m_db;
    int m_rc;
    bool m_done = false;
};

// The log holds command lines and account identifiers, so it has the
// registry's access: read and write for root and the administrators group
// (the first configured group that exists), nothing for others. SQLite gives
// its -wal and -shm files the same.
Status CreateLogFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd < 0) {
        return errno == EEXIST   ? Status::Success
               : errno == ENOENT ? Status::PathNotFound
                                 : Status::AccessDenied;
    }
    ::fchmod(fd, 0660);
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
    if (m_db != nullptr) {
        sqlite3_close_v2(m_db);
    }
}

Status EventLogDatabase::Open(const std::string& path, bool create,
                              std::unique_ptr<EventLogDatabase>& db) {
    struct stat info;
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
    const int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<EventLogDatabase> opened(new EventLogDatabase(handle));
    if (rc != SQLITE_OK) {
        return Fail(MapSqlite(rc));
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    Status s = opened->UseWriteAheadLog();
    if (Succeeded(s)) {
        // A record is written per task started: waiting for the disk on
        // each made a minute of many tasks start late. In write-ahead mode
        // this keeps the file whole; what a power loss can cost is the last
        // records, as with any log the system writes through its cache.
        s = opened->Execute("PRAGMA synchronous=NORMAL");
    }
    if (Succeeded(s)) {
        // Inside a write transaction: two processes opening a new log at
        // once would otherwise both read "no tables" and one fail to write.
        Transaction transaction(handle, "BEGIN IMMEDIATE");
        s = MapSqlite(transaction.BeginResult());
        if (Succeeded(s)) {
            s = opened->Execute(kSchema);
        }
        if (Succeeded(s)) {
            s = MapSqlite(transaction.Commit());
        }
    }
    if (!Succeeded(s)) {
        return Fail(s);
    }
    db = std::move(opened);
    return Status::Success;
}

Status EventLogDatabase::UseWriteAheadLog() {
    // The mode is kept in the file, so only the first opening changes it;
    // that change takes no busy handler, so it is tried again while another
    // connection holds the file.
    const uint64_t attempts = kBusyTimeoutMs / kRetryMs;
    for (uint64_t i = 0;; ++i) {
        Statement mode(m_db, "PRAGMA journal_mode=WAL");
        int rc = mode.PrepareResult();
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(mode.Get());
        }
        if (rc == SQLITE_ROW) {
            return mode.ColumnText(0) == "wal" ? Status::Success : Status::Failed;
        }
        if ((rc & 0xFF) != SQLITE_BUSY || i >= attempts) {
            return MapSqlite(rc);
        }
        sqlite3_sleep(kRetryMs);
    }
}

Status EventLogDatabase::Execute(const char* sql) {
    return MapSqlite(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

Status EventLogDatabase::Append(EventRecord& record) {
    Transaction transaction(m_db, "BEGIN IMMEDIATE");
    if (transaction.BeginResult() != SQLITE_OK) {
        return Fail(MapSqlite(transaction.BeginResult()));
    }
    Statement insert(m_db, "INSERT INTO events(time, source, type, category, id, user)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    if (insert.PrepareResult() != SQLITE_OK) {
        return Fail(MapSqlite(insert.PrepareResult()));
    }
    sqlite3_bind_int64(insert.Get(), 1, record.timeWritten);
    insert.BindText(2, ToUtf8(record.source));
    sqlite3_bind_int(insert.Get(), 3, record.type);
    sqlite3_bind_int(insert.Get(), 4, record.category);
    sqlite3_bind_int64(insert.Get(), 5, record.eventId);
    if (record.userSid.empty()) {
        sqlite3_bind_null(insert.Get(), 6);
    } else {
        sqlite3_bind_blob(insert.Get(), 6, record.userSid.data(),
                          static_cast<int>(record.userSid.size()), SQLITE_TRANSIENT);
    }
    int rc = sqlite3_step(insert.Get());
    if (rc != SQLITE_DONE) {
        return Fail(MapSqlite(rc));
    }
    const int64_t number = sqlite3_last_insert_rowid(m_db);
    Statement insertString(m_db, "INSERT INTO strings(record, position, text) VALUES(?1, ?2, ?3)");
    if (insertString.PrepareResult() != SQLITE_OK) {
        return Fail(MapSqlite(insertString.PrepareResult()));
    }
    for (size_t i = 0; i < record.strings.size(); ++i) {
        sqlite3_reset(insertString.Get());
        sqlite3_bind_int64(insertString.Get(), 1, number);
        sqlite3_bind_int64(insertString.Get(), 2, static_cast<int64_t>(i));
        insertString.BindText(3, ToUtf8(record.strings[i]));
        rc = sqlite3_step(insertString.Get());
        if (rc != SQLITE_DONE) {
            return Fail(MapSqlite(rc));
        }
    }
    rc = transaction.Commit();
    if (rc != SQLITE_OK) {
        return Fail(MapSqlite(rc));
    }
    record.recordNumber = static_cast<uint32_t>(number);
    return Status::Success;
}

Status EventLogDatabase::Read(const std::u16string& source, std::vector<EventRecord>& records) {
    // One read transaction, so a writer's record never shows without its
    // insertion strings.
    Transaction transaction(m_db, "BEGIN");
    if (transaction.BeginResult() != SQLITE_OK) {
        return Fail(MapSqlite(transaction.BeginResult()));
    }
    Statement select(m_db, "SELECT record, time, source, type, category, id, user FROM events"
                           " ORDER BY record");
    if (select.PrepareResult() != SQLITE_OK) {
        return Fail(MapSqlite(select.PrepareResult()));
    }
    std::vector<EventRecord> result;
    std::unordered_map<int64_t, size_t> byNumber;
    int rc;
    while ((rc = sqlite3_step(select.Get())) == SQLITE_ROW) {
        EventRecord r;
        r.source = FromUtf8(select.ColumnText(2));
        if (!source.empty() && !EqualsNoCase(r.source, source)) {
            continue;
        }
        const int64_t number = sqlite3_column_int64(select.Get(), 0);
        r.recordNumber = static_cast<uint32_t>(number);
        r.timeWritten = sqlite3_column_int64(select.Get(), 1);
        r.type = static_cast<uint16_t>(sqlite3_column_int(select.Get(), 3));
        r.category = static_cast<uint16_t>(sqlite3_column_int(select.Get(), 4));
        r.eventId = static_cast<uint32_t>(sqlite3_column_int64(select.Get(), 5));
        const auto* sid = static_cast<const uint8_t*>(sqlite3_column_blob(select.Get(), 6));
        r.userSid.assign(sid, sid + sqlite3_column_bytes(select.Get(), 6));
        byNumber.emplace(number, result.size());
        result.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) {
        return Fail(MapSqlite(rc));
    }
    Statement strings(m_db, "SELECT record, text FROM strings ORDER BY record, position");
    if (strings.PrepareResult() != SQLITE_OK) {
        return Fail(MapSqlite(strings.PrepareResult()));
    }
    while ((rc = sqlite3_step(strings.Get())) == SQLITE_ROW) {
        const auto it = byNumber.find(sqlite3_column_int64(strings.Get(), 0));
        if (it != byNumber.end()) {
            result[it->second].strings.push_back(FromUtf8(strings.ColumnText(1)));
        }
    }
    if (rc != SQLITE_DONE) {
        return Fail(MapSqlite(rc));
    }
    transaction.Commit();
    records = std::move(result);
    return Status::Success;
}

} // namespace platform
