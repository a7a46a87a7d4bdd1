#include "platform/registry/SqliteRegistry.h"

#include "platform/common/Text.h"
#include "platform/sqlite/SqliteDatabase.h"

#include <atomic>
#include <cerrno>
#include <sqlite3.h>
#include <unistd.h>

namespace platform {

namespace {

// The schema's version in PRAGMA user_version; any other number is a file
// this layer did not write.
constexpr int kSchemaVersion = 1;

// SQLite maps the -shm file in pieces of this size; the first begins with the
// wal-index header.
constexpr int kWalIndexPieceSize = 32768;

constexpr const char* kSchema = R"sql(
CREATE TABLE reg_keys (
    id         INTEGER PRIMARY KEY,
    parent     INTEGER NOT NULL,
    name       TEXT NOT NULL,
    upper_name TEXT NOT NULL,
    class      TEXT NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX reg_keys_by_parent ON reg_keys (parent, upper_name);
CREATE TABLE reg_values (
    id         INTEGER PRIMARY KEY,
    key        INTEGER NOT NULL,
    name       TEXT NOT NULL,
    upper_name TEXT NOT NULL,
    type       INTEGER NOT NULL,
    data       BLOB NOT NULL
);
CREATE UNIQUE INDEX reg_values_by_name ON reg_values (key, upper_name);
CREATE INDEX reg_values_by_order ON reg_values (key, id);
PRAGMA user_version = 1;
)sql";

// Indexed by SqliteRegistry's Query enumeration.
constexpr const char* kQueries[] = {
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
    "SELECT id FROM reg_keys WHERE parent = ?1 AND upper_name = ?2",
    "SELECT 1 FROM reg_keys WHERE id = ?1",
    "INSERT INTO reg_keys (parent, name, upper_name, class) VALUES (?1, ?2, ?3, ?4)",
    "SELECT name, upper_name FROM reg_keys WHERE parent = ?1 ORDER BY upper_name "
    "LIMIT 1 OFFSET ?2",
    "SELECT name, upper_name FROM reg_keys WHERE parent = ?1 AND upper_name > ?2 "
    "ORDER BY upper_name LIMIT 1",
    "SELECT name, upper_name FROM reg_keys WHERE parent = ?1 AND upper_name >= ?2 "
    "ORDER BY upper_name LIMIT 1",
    "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1",
    "SELECT id, name FROM reg_values WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2",
    "SELECT id, name FROM reg_values WHERE key = ?1 AND id > ?2 ORDER BY id LIMIT 1",
    "SELECT type, data FROM reg_values WHERE key = ?1 AND upper_name = ?2",
    "UPDATE reg_values SET type = ?3, data = ?4 WHERE key = ?1 AND upper_name = ?2",
    "INSERT INTO reg_values (key, name, upper_name, type, data) VALUES (?1, ?2, ?3, ?4, ?5)",
    "DELETE FROM reg_values WHERE key = ?1 AND upper_name = ?2",
    "DELETE FROM reg_values WHERE key = ?1",
    "DELETE FROM reg_keys WHERE id = ?1",
    "WITH RECURSIVE below(id) AS (SELECT ?1 UNION ALL "
    "SELECT k.id FROM reg_keys k JOIN below b ON k.parent = b.id) "
    "DELETE FROM reg_values WHERE key IN below",
    "WITH RECURSIVE below(id) AS (SELECT ?1 UNION ALL "
    "SELECT k.id FROM reg_keys k JOIN below b ON k.parent = b.id) "
    "DELETE FROM reg_keys WHERE id IN below",
    "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY id",
    "SELECT name FROM reg_values WHERE key = ?1 AND upper_name = ?2",
    // Both indexes give the order, so the rows come without a sort.
    "SELECT k.id, k.name, v.name, v.type, v.data FROM reg_keys k "
    "LEFT JOIN reg_values v ON v.key = k.id WHERE k.parent = ?1 ORDER BY k.upper_name, v.id",
    // How many subkeys, how many values the first of them has, and how
    // many value rows were ever made: each an index lookup or count.
    "SELECT (SELECT count(*) FROM reg_keys WHERE parent = ?1), "
    "(SELECT count(*) FROM reg_values WHERE key = "
    "(SELECT id FROM reg_keys WHERE parent = ?1 ORDER BY upper_name LIMIT 1)), "
    "(SELECT max(id) FROM reg_values)",
    "SELECT id, name FROM reg_keys WHERE parent = ?1 ORDER BY upper_name",
    // The table in its own order, which is creation order: no index, no sort.
    // (The unary plus keeps the planner off the indexes.)
    "SELECT key, name, type, data FROM reg_values WHERE +key BETWEEN ?1 AND ?2 ORDER BY id",
};

// Whether a call's outcome leaves the connection as it was: anything else
// (busy, damage, I/O) ends the held read, so that the next call starts over.
bool KeepsTheRead(Status status) {
    return status == Status::Success || status == Status::NotFound ||
           status == Status::NoMoreItems || status == Status::KeyDeleted;
}

// When the file cannot be opened, says why in the layer's terms.
Status StatusForUnopenable(const std::string& file) {
    if (access(file.c_str(), F_OK) != 0) {
        return errno == EACCES ? Status::AccessDenied : Status::NotFound;
    }
    if (access(file.c_str(), R_OK | W_OK) != 0) {
        return errno == EROFS ? Status::WriteProtect : Status::AccessDenied;
    }
    // The folder must take the -wal and -shm files beside it.
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    if (access(folder.empty() ? "." : folder.c_str(), W_OK) != 0 && errno == EROFS) {
        return Status::WriteProtect;
    }
    return Status::RegistryCorrupt;
}

} // namespace

SqliteRegistry::SqliteRegistry(sqlite3* db, std::string file) : m_db(db), m_file(std::move(file)) {}

std::unique_lock<std::mutex> SqliteRegistry::Lock() {
    std::unique_lock lock(m_mutex);
    m_scopeEnded.wait(lock,
                      [this] { return !m_scope || m_scopeOwner == std::this_thread::get_id(); });
    return lock;
}

Status SqliteRegistry::BeginTransaction() {
    auto lock = Lock();
    if (m_scope) {
        // A nested scope would commit what the outer one may still undo.
        m_scopeFailure = Status::InvalidParameter;
        return Status::InvalidParameter;
    }
    EndRead();
    const Status s = Run(kBegin);
    if (!Succeeded(s)) {
        return s;
    }
    m_scope = true;
    m_scopeOwner = std::this_thread::get_id();
    m_scopeFailure = Status::Success;
    return Status::Success;
}

Status SqliteRegistry::CommitTransaction() {
    auto lock = Lock();
    if (!m_scope) {
        return Status::InvalidHandle;
    }
    EndRead();
    Status s = m_scopeFailure;
    if (Succeeded(s) && sqlite3_get_autocommit(m_db) != 0) {
        s = Status::Failed; // SQLite rolled it back after a failure
    }
    if (Succeeded(s)) {
        s = Run(kCommit);
    }
    if (!Succeeded(s) && sqlite3_get_autocommit(m_db) == 0) {
        Run(kRollback);
    }
    EndScope();
    return s;
}

void SqliteRegistry::RollbackTransaction() {
    auto lock = Lock();
    if (m_scope) {
        EndRead();
        if (sqlite3_get_autocommit(m_db) == 0) {
            Run(kRollback);
        }
        EndScope();
    }
}

void SqliteRegistry::EndScope() {
    m_scope = false;
    m_scopeOwner = std::thread::id();
    m_scopeFailure = Status::Success;
    m_scopeEnded.notify_all();
}

SqliteRegistry::~SqliteRegistry() {
    // In a child of fork() the expiry's thread stayed behind with the parent.
    if (m_expiry && m_expiryGeneration == ReadExpiry::ForkGeneration()) {
        m_expiry->Stop();
    }
    // The statements are finalised after this body; close_v2 waits for them.
    // A held read ends with the connection.
    sqlite3_close_v2(m_db);
}

Status SqliteRegistry::Open(const std::string& file, bool create,
                            std::shared_ptr<SqliteRegistry>& registry) {
    const bool existed = access(file.c_str(), F_OK) == 0;
    if (!existed && !create) {
        return StatusForUnopenable(file);
    }
    sqlite3* db = nullptr;
    int rc = SqliteOpen(file, {.create = create, .ownLocking = true}, kSqliteBusyMs, db);
    std::shared_ptr<SqliteRegistry> opened(new SqliteRegistry(db, file));
    int version = -1;
    if (rc == SQLITE_OK) {
        rc = SqliteUserVersion(db, version);
    }
    if (rc != SQLITE_OK) {
        return (rc & 0xFF) == SQLITE_CANTOPEN ? StatusForUnopenable(file)
                                              : StatusFromSqlite(rc, db);
    }
    if (version == 0 && create) {
        bool wal = false;
        rc = SqliteUseWriteAheadLog(db, kSqliteBusyMs, wal);
        if (rc == SQLITE_OK) {
            rc = SqliteSetUpSchema(db, kSchema, version);
        }
        if (rc != SQLITE_OK) {
            return StatusFromSqlite(rc, db);
        }
    }
    if (version != kSchemaVersion) {
        return Status::RegistryCorrupt;
    }
    // Asked again for a file made before this mode or by another process;
    // the held read needs to know the mode (see ReadLogHeader).
    rc = SqliteUseWriteAheadLog(db, kSqliteBusyMs, opened->m_walMode);
    if (rc != SQLITE_OK) {
        return StatusFromSqlite(rc, db);
    }
    const Status s = opened->PrepareAll();
    if (!Succeeded(s)) {
        // A database with our version number but not our tables is damaged.
        return s == Status::Failed ? Status::RegistryCorrupt : s;
    }
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &opened->m_dbFile) !=
        SQLITE_OK) {
        opened->m_dbFile = nullptr;
    }
    // Registers the fork handlers before any read can be held across a fork.
    opened->m_heldGeneration = ReadExpiry::ForkGeneration();
    registry = std::move(opened);
    return Status::Success;
}

Status SqliteRegistry::PrepareAll() {
    static_assert(sizeof kQueries / sizeof kQueries[0] == kQueryCount);
    for (int i = 0; i < kQueryCount; ++i) {
        const Status s = m_statements[i].Prepare(m_db, kQueries[i]);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

// Reads the wal-index header as the connection's own mapping of the -shm file
// shows it; false when there is none or a commit is rewriting it. SQLite's
// readers read it the same way, without a lock. Its layout is part of the
// file format that SQLite versions share (walformat.html); any commit of any
// connection changes it, a checkpoint that restarts the log too.
bool SqliteRegistry::ReadLogHeader(LogHeader& header) {
    if (!m_walMode || m_dbFile == nullptr || m_dbFile->pMethods == nullptr ||
        m_dbFile->pMethods->iVersion < 2 || m_dbFile->pMethods->xShmMap == nullptr) {
        return false;
    }
    volatile void* piece = nullptr;
    if (m_dbFile->pMethods->xShmMap(m_dbFile, 0, kWalIndexPieceSize, 0, &piece) != SQLITE_OK ||
        piece == nullptr) {
        return false;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto* bytes = static_cast<const volatile unsigned char*>(piece);
    for (size_t i = 0; i < header.size(); ++i) {
        header[i] = bytes[i];
    }
    // A writer rewrites the second copy first, then the first.
    const size_t half = header.size() / 2;
    return std::equal(header.begin(), header.begin() + half, header.begin() + half);
}

bool SqliteRegistry::HeldTooLong() const {
    return ReadExpiry::Clock::now() - m_heldSince >= kHeldReadLimit;
}

// Keeps the current read transaction when it can show nothing older than a
// new one would, or begins a new one. The header is read before BEGIN: a
// commit between the two then only makes the next check start over.
void SqliteRegistry::BeginRead() {
    if (m_held) {
        LogHeader current;
        if (m_heldGeneration == ReadExpiry::ForkGeneration() && !HeldTooLong() &&
            ReadLogHeader(current) && current == m_heldHeader) {
            return;
        }
        EndRead();
    }
    if (sqlite3_get_autocommit(m_db) == 0) {
        return;
    }
    m_heldHeaderKnown = ReadLogHeader(m_heldHeader);
    if (Succeeded(Run(kBeginRead))) {
        m_held = true;
        m_heldSince = ReadExpiry::Clock::now();
        m_heldGeneration = ReadExpiry::ForkGeneration();
    }
}

// Keeps the transaction for the next call while a key is open and the call
// went well; the expiry ends it should no call come.
void SqliteRegistry::FinishRead(Status status) {
    if (!m_held) {
        return;
    }
    if (m_openKeys == 0 || !m_heldHeaderKnown || !KeepsTheRead(status)) {
        EndRead();
        return;
    }
    if (!m_expiryArmed) {
        ArmExpiry();
        if (!m_expiryArmed) {
            EndRead();
        }
    }
}

void SqliteRegistry::EndRead() {
    if (!m_held) {
        return;
    }
    m_held = false;
    // A read-only transaction commits without touching the file; should it
    // not, it is rolled back, so that no lock outlives the call.
    if (!Succeeded(Run(kCommit)) && sqlite3_get_autocommit(m_db) == 0) {
        Run(kRollback);
    }
    if (m_expiryArmed) {
        m_expiryArmed = false;
        DropExpiryAfterFork();
        if (m_expiry) {
            m_expiry->Disarm();
        }
    }
}

void SqliteRegistry::DropExpiryAfterFork() {
    if (m_expiry && m_expiryGeneration != ReadExpiry::ForkGeneration()) {
        // Its thread did not come along into this child and still holds
        // its reference, so the object is never freed here.
        m_expiry.reset();
    }
}

void SqliteRegistry::ArmExpiry() {
    DropExpiryAfterFork();
    if (!m_expiry) {
        std::weak_ptr<SqliteRegistry> self = weak_from_this();
        m_expiry = ReadExpiry::Start([self] {
            const std::shared_ptr<SqliteRegistry> registry = self.lock();
            return registry == nullptr || registry->ExpireHeldRead();
        });
        m_expiryGeneration = ReadExpiry::ForkGeneration();
        if (!m_expiry) {
            return;
        }
    }
    m_expiry->Arm(m_heldSince + kHeldReadLimit);
    m_expiryArmed = true;
}

void SqliteRegistry::ReleaseAfterFork() {
    // A mutex that a thread of the parent held at the fork stays locked here.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (lock.owns_lock() && m_held && m_heldGeneration != ReadExpiry::ForkGeneration()) {
        EndRead();
    }
    // Nor is a scope of the parent's the child's to continue.
    if (lock.owns_lock() && m_scope) {
        m_scope = false;
        m_scopeOwner = std::thread::id();
    }
}

void SqliteRegistry::ReleaseMemory() {
    auto lock = Lock();
    sqlite3_db_release_memory(m_db);
}

bool SqliteRegistry::ExpireHeldRead() {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        return false;
    }
    if (m_held && HeldTooLong()) {
        EndRead();
    }
    return true;
}

Status SqliteRegistry::Run(Query query) {
    SqliteStatement& statement = m_statements[query];
    SqliteStatement::Scope scope(statement);
    return StatusFromSqlite(statement.Step(), m_db);
}

} // namespace platform
