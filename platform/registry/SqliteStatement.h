#pragma once

#include "platform/common/Status.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// The one mapping from SQLite's result codes to the layer's: locking and
// timeouts, access, damage, a full or read-only file system. Every SQLite
// failure of the layer goes through it; with the connection, the system's
// error behind an I/O failure tells a full disk or a read-only mount from
// damage.
Status StatusFromSqlite(int result, sqlite3* db = nullptr);

// One prepared statement, kept for the connection's lifetime. A Scope resets
// it and clears its bindings on every path, so no statement is left holding a
// read lock between operations.
class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    Status Prepare(sqlite3* db, const char* sql);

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

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();

    int64_t ColumnInt(int column) const;
    bool ColumnIsNull(int column) const;
    std::string ColumnText(int column) const;
    std::vector<uint8_t> ColumnBlob(int column) const;
    // A registry value's name, type and data from three columns in a row,
    // into outputs whose room is used again.
    void ReadValue(int first, std::u16string& name, ValueType& type,
                   std::vector<uint8_t>& data) const;

private:
    void Reset();

    sqlite3_stmt* m_statement = nullptr; // owned; finalised by the destructor
};

} // namespace platform
