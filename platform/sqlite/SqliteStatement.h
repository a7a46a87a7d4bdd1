#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// What a database reports for the failures whose meaning is its own; the
// rest (locking and timeouts, access, memory) every database reports alike.
struct SqliteStatusPolicy {
    Status damaged;       // not a database, or a damaged one
    Status full;          // the disk or the allotted space is full
    bool ioIsDamage;      // an I/O or schema failure counts as damage
    bool misuseIsInvalid; // too big, out of range or mismatched: bad input
};

// The registry's and the run history's: damage is a corrupt registry.
inline constexpr SqliteStatusPolicy kRegistryStatus{Status::RegistryCorrupt, Status::DiskFull, true,
                                                    true};

// The one mapping from SQLite's result codes to the layer's: locking and
// timeouts, access, damage, a full or read-only file system. Every SQLite
// failure of the layer goes through it; with the connection, the system's
// error behind an I/O failure tells a full disk or a read-only mount from
// damage.
Status StatusFromSqlite(int result, sqlite3* db = nullptr,
                        const SqliteStatusPolicy& policy = kRegistryStatus);

// Runs statements that return no rows; SQLite's result code.
int SqliteExecute(sqlite3* db, const char* sql);

// Commits, or rolls back when the commit fails, so that no failed
// transaction stays open on the connection; the commit's result code.
int SqliteCommit(sqlite3* db);

// Ends a transaction on every path: committed when asked, else rolled back.
class SqliteTransaction {
public:
    // `begin` is "BEGIN IMMEDIATE" for a writer, which takes the write lock
    // at once, or "BEGIN" for a reader.
    SqliteTransaction(sqlite3* db, const char* begin);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    int BeginResult() const { return m_rc; }
    int Commit();

private:
    sqlite3* m_db;
    int m_rc;
    bool m_done = false;
};

// One prepared statement, kept for the connection's lifetime. A Scope resets
// it and clears its bindings on every path, so no statement is left holding a
// read lock between operations.
class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Kept for the connection's lifetime.
    Status Prepare(sqlite3* db, const char* sql);
    // For one use; SQLite's result code.
    int PrepareOnce(sqlite3* db, const char* sql);

    class Scope {
    public:
        explicit Scope(SqliteStatement& statement) : m_statement(statement) {}
        ~Scope() { m_statement.Reset(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SqliteStatement& m_statement;
    };

    void Bind(int index, int64_t value);
    void Bind(int index, const std::string& text);
    void BindBlob(int index, const std::vector<uint8_t>& data);
    void BindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();

    int64_t ColumnInt(int column) const;
    bool ColumnIsNull(int column) const;
    std::string ColumnText(int column) const;
    std::vector<uint8_t> ColumnBlob(int column) const;
    // A named, typed value from three columns in a row (name, type, data),
    // into outputs whose room is used again.
    template <typename Type>
    void ReadValue(int first, std::u16string& name, Type& type, std::vector<uint8_t>& data) const {
        ReadName(first, name);
        type = static_cast<Type>(ColumnInt(first + 1));
        ReadBlob(first + 2, data);
    }
    void ReadName(int column, std::u16string& name) const;
    void ReadBlob(int column, std::vector<uint8_t>& data) const;
    // The bytes of a column as SQLite holds them, without a copy: valid
    // until the next Step or the end of the scope. Null when there are none.
    const uint8_t* ColumnBytes(int column, size_t& size) const;

private:
    void Reset();

    sqlite3_stmt* m_statement = nullptr; // owned; finalised by the destructor
};

} // namespace platform
