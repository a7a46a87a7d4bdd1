// The SQLite helper the registry, the event log and the run history share:
// each database's meaning of a failure, and transactions that land only
// when committed.
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteStatement.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

using namespace platform;

namespace {

// The event log's meanings, as it has always reported them.
constexpr SqliteStatusPolicy kLogLike{Status::BadFormat, Status::AllottedSpaceExceeded, false,
                                      false};

// Each code is mapped twice: with the default policy, which gives the registry's meaning, and with
// kLogLike. Damage shows the difference: SQLITE_CORRUPT is RegistryCorrupt in the registry but
// BadFormat in the log, while contention, refused access and lack of memory mean the same in both.
TEST(SqliteStatus, EachDatabaseKeepsItsOwnMeaningOfAFailure) {
    struct Case {
        int code;
        Status registry;
        Status log;
    };
    // The table mixes primary and extended codes. SQLITE_BUSY_SNAPSHOT is 517, which is 5 + 2 *
    // 256, so its low byte is SQLITE_BUSY and it must map to Timeout as well; SQLITE_IOERR_READ is
    // 266, with SQLITE_IOERR (10) in the low byte.
    const Case cases[] = {
        {SQLITE_OK, Status::Success, Status::Success},
        {SQLITE_ROW, Status::Success, Status::Success},
        {SQLITE_DONE, Status::Success, Status::Success},
        {SQLITE_BUSY, Status::Timeout, Status::Timeout},
        {SQLITE_BUSY_SNAPSHOT, Status::Timeout, Status::Timeout},
        {SQLITE_LOCKED, Status::Timeout, Status::Timeout},
        {SQLITE_READONLY, Status::AccessDenied, Status::AccessDenied},
        {SQLITE_CANTOPEN, Status::AccessDenied, Status::AccessDenied},
        {SQLITE_CORRUPT, Status::RegistryCorrupt, Status::BadFormat},
        {SQLITE_NOTADB, Status::RegistryCorrupt, Status::BadFormat},
        {SQLITE_IOERR_READ, Status::RegistryCorrupt, Status::Failed},
        {SQLITE_SCHEMA, Status::RegistryCorrupt, Status::Failed},
        {SQLITE_FULL, Status::DiskFull, Status::AllottedSpaceExceeded},
        {SQLITE_NOMEM, Status::OutOfMemory, Status::OutOfMemory},
        {SQLITE_TOOBIG, Status::InvalidParameter, Status::Failed},
        {SQLITE_MISMATCH, Status::InvalidParameter, Status::Failed},
        {SQLITE_ERROR, Status::Failed, Status::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sqlite3_errstr(c.code));
        EXPECT_EQ(StatusFromSqlite(c.code), c.registry);
        // No connection stands behind these codes, hence the null handle: the result has to come
        // from the code and the policy alone.
        EXPECT_EQ(StatusFromSqlite(c.code, nullptr, kLogLike), c.log);
    }
}

// Gives each test its own folder with a database file holding an empty table t. m_db is the first
// connection; a test that needs a rival opens another one on Path().
class SqliteFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = (std::filesystem::temp_directory_path() / "kv-sqlite-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so dir holds the real folder name only after this
        // call.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        m_dir = dir;
        ASSERT_EQ(sqlite3_open(Path().c_str(), &m_db), SQLITE_OK);
        ASSERT_EQ(SqliteExecute(m_db, "CREATE TABLE t(n INTEGER)"), SQLITE_OK);
    }
    // Runs even when an ASSERT in SetUp has failed. sqlite3_close_v2 accepts a null handle, so a
    // database that was never opened does no harm here.
    void TearDown() override {
        sqlite3_close_v2(m_db);
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string Path() const { return m_dir + "/test.db"; }
    // Counts through m_db itself, which would also see its own uncommitted rows. A count of 0
    // after an insert therefore means the row was rolled back, not merely hidden. The checks are
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    int64_t Rows() {
        SqliteStatement count;
        EXPECT_EQ(count.PrepareOnce(m_db, "SELECT count(*) FROM t"), SQLITE_OK);
        EXPECT_EQ(count.Step(), SQLITE_ROW);
        return count.ColumnInt(0);
    }

    std::string m_dir;
    sqlite3* m_db = nullptr;
};

TEST_F(SqliteFile, ATransactionLandsOnlyWhenCommitted) {
    {
        // The scope ends without Commit, so the destructor has to undo the insert.
        SqliteTransaction left(m_db, "BEGIN IMMEDIATE");
        ASSERT_EQ(left.BeginResult(), SQLITE_OK);
        ASSERT_EQ(SqliteExecute(m_db, "INSERT INTO t VALUES(1)"), SQLITE_OK);
    }
    EXPECT_EQ(Rows(), 0);
    // Autocommit is on exactly when no transaction is open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(m_db)) << "the left transaction is still open";
    {
        SqliteTransaction committed(m_db, "BEGIN IMMEDIATE");
        ASSERT_EQ(committed.BeginResult(), SQLITE_OK);
        ASSERT_EQ(SqliteExecute(m_db, "INSERT INTO t VALUES(2)"), SQLITE_OK);
        EXPECT_EQ(committed.Commit(), SQLITE_OK);
    }
    // One row, not two: the insert of 1 stayed undone and the insert of 2 outlived its transaction
    // object.
    EXPECT_EQ(Rows(), 1);
}

TEST_F(SqliteFile, ASecondWriterWithoutABusyHandlerIsToldToWaitAndLeftClean) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, and held
    // keeps it until the test body ends.
    SqliteTransaction held(m_db, "BEGIN IMMEDIATE");
    ASSERT_EQ(held.BeginResult(), SQLITE_OK);
    {
        SqliteTransaction second(other, "BEGIN IMMEDIATE");
        EXPECT_EQ(StatusFromSqlite(second.BeginResult(), other), Status::Timeout);
    }
    // The refused BEGIN must leave no transaction behind, and destroying second must not have
    // opened or broken anything on this connection.
    EXPECT_TRUE(sqlite3_get_autocommit(other));
    sqlite3_close_v2(other);
}

TEST_F(SqliteFile, WriteAheadLoggingIsSetOrReportedAsRefused) {
    // SetUp's CREATE TABLE has already committed; SQLite cannot switch to write-ahead logging
    // inside a transaction.
    EXPECT_EQ(SqliteUseWriteAheadLog(m_db, 1000), SQLITE_OK);
    sqlite3* memory = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &memory), SQLITE_OK);
    // A database in memory keeps its own mode.
    EXPECT_EQ(StatusFromSqlite(SqliteUseWriteAheadLog(memory, 1000), memory), Status::Failed);
    sqlite3_close_v2(memory);
}

// The schema runs once per file, whoever opens it first, and a file that is
// not a database fails at the first read rather than later.
TEST_F(SqliteFile, TheSchemaIsSetUpOnceAndAForeignFileFailsAtTheFirstRead) {
    // Without IF NOT EXISTS: running it twice would fail.
    constexpr const char* kSchema = "CREATE TABLE s(n); PRAGMA user_version = 3;";
    sqlite3* first = nullptr;
    sqlite3* second = nullptr;
    const std::string file = m_dir + "/new.db";
    ASSERT_EQ(SqliteOpen(file, {.create = true}, kSqliteBusyMs, first), SQLITE_OK);
    // Opened without the create option, which works because the first open has already made the
    // file.
    ASSERT_EQ(SqliteOpen(file, {}, kSqliteBusyMs, second), SQLITE_OK);
    // The first pass runs the schema and finds version 3 afterwards. The second connection must
    // see that 3 in the file and skip the schema, as a second CREATE TABLE s would fail.
    for (sqlite3* db : {first, second}) {
        int version = -1;
        EXPECT_EQ(SqliteSetUpSchema(db, kSchema, version), SQLITE_OK);
        EXPECT_EQ(version, 3);
        EXPECT_TRUE(sqlite3_get_autocommit(db));
    }
    bool wal = false;
    EXPECT_EQ(SqliteUseWriteAheadLog(second, kSqliteBusyMs, wal), SQLITE_OK);
    EXPECT_TRUE(wal);
    sqlite3_close_v2(first);
    sqlite3_close_v2(second);

    const std::string garbage = m_dir + "/garbage.db";
    ASSERT_EQ(std::system(("head -c 8192 /dev/urandom > '" + garbage + "'").c_str()), 0);
    sqlite3* foreign = nullptr;
    // Opening succeeds even on random bytes, since SQLite does not read the file's header until
    // the first access.
    ASSERT_EQ(SqliteOpen(garbage, {}, kSqliteBusyMs, foreign), SQLITE_OK);
    int version = -1;
    EXPECT_EQ(StatusFromSqlite(SqliteUserVersion(foreign, version), foreign),
              Status::RegistryCorrupt);
    // A failed read leaves the caller's variable as it was.
    EXPECT_EQ(version, -1);
    sqlite3_close_v2(foreign);
}

} // namespace
