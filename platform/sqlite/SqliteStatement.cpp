/*
 * Wraps SQLite's C interface for the layer: result codes become Status values, and transactions
 * and prepared statements are tied to object lifetimes. A statement is prepared first, then has
 * its parameters bound, is stepped, and has its columns read while Step reports a row. The bind
 * calls and the reset drop SQLite's result codes, so a failed bind gives its caller no sign.
 */
#include "platform/sqlite/SqliteStatement.h"

#include "platform/common/Text.h"

#include <cerrno>
#include <sqlite3.h>

namespace platform {

Status StatusFromSqlite(int result, sqlite3* db, const SqliteStatusPolicy& policy) {
    // Extended codes carry the primary code in the low byte: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xFF gives 10, SQLITE_IOERR.
    const int primary = result & 0xFF;
    const bool fileFailure = primary == SQLITE_IOERR || primary == SQLITE_FULL ||
                             primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
    // The system's error is asked first because the switch would lose it: under kRegistryStatus an
    // SQLITE_IOERR caused by ENOSPC would otherwise come out as RegistryCorrupt instead of
    // DiskFull. These two answers also take precedence over policy.full.
    if (db != nullptr && fileFailure) {
        const int error = sqlite3_system_errno(db);
        if (error == EROFS) {
            return Status::WriteProtect;
        }
        if (error == ENOSPC || error == EDQUOT) {
            return Status::DiskFull;
        }
    }
    switch (primary) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Status::Success;
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
        return Status::AccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return policy.damaged;
    case SQLITE_IOERR:
    case SQLITE_SCHEMA:
        return policy.ioIsDamage ? policy.damaged : Status::Failed;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Status::Timeout;
    case SQLITE_FULL:
        return policy.full;
    case SQLITE_NOMEM:
        return Status::OutOfMemory;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
        return policy.misuseIsInvalid ? Status::InvalidParameter : Status::Failed;
    default:
        return Status::Failed;
    }
}

int SqliteExecute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int SqliteCommit(sqlite3* db) {
    const int rc = SqliteExecute(db, "COMMIT");
    if (rc != SQLITE_OK) {
        // The rollback's own result is dropped so that the caller sees why the commit failed.
        SqliteExecute(db, "ROLLBACK");
    }
    return rc;
}

SqliteTransaction::SqliteTransaction(sqlite3* db, const char* begin)
    : m_db(db), m_rc(SqliteExecute(db, begin)) {}

SqliteTransaction::~SqliteTransaction() {
    // A failed begin opened nothing, so there is nothing to roll back.
    if (m_rc == SQLITE_OK && !m_done) {
        SqliteExecute(m_db, "ROLLBACK");
    }
}

int SqliteTransaction::Commit() {
    // Set before the outcome is known: SqliteCommit already rolls back on failure, and the
    // destructor must not do it a second time.
    m_done = true;
    return SqliteCommit(m_db);
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

Status SqliteStatement::Prepare(sqlite3* db, const char* sql) {
    // Finalising null does nothing, so this serves a first use as well as a repeated one; a
    // statement prepared earlier is released rather than leaked.
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return StatusFromSqlite(
        sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr));
}

int SqliteStatement::PrepareOnce(sqlite3* db, const char* sql) {
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
    return sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
}

void SqliteStatement::Bind(int index, int64_t value) {
    sqlite3_bind_int64(m_statement, index, value);
}

void SqliteStatement::Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's string may
    // change or go away before Step. Parameter indexes start at 1, column indexes at 0.
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void SqliteStatement::BindBlob(int index, const std::vector<uint8_t>& data) {
    // A zero-length blob, not NULL, so an empty REG_BINARY reads back as empty bytes.
    sqlite3_bind_blob(m_statement, index, data.empty() ? "" : static_cast<const void*>(data.data()),
                      static_cast<int>(data.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::BindNull(int index) {
    sqlite3_bind_null(m_statement, index);
}

int SqliteStatement::Step() {
    return sqlite3_step(m_statement);
}

int64_t SqliteStatement::ColumnInt(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

bool SqliteStatement::ColumnIsNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

std::string SqliteStatement::ColumnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // The explicit length keeps text with embedded zero bytes whole. A NULL column reads as an
    // empty string; ColumnIsNull tells the two apart.
    return text != nullptr
               ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
               : std::string();
}

std::vector<uint8_t> SqliteStatement::ColumnBlob(int column) const {
    std::vector<uint8_t> data;
    ReadBlob(column, data);
    return data;
}

void SqliteStatement::ReadName(int column, std::u16string& name) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const auto textBytes = static_cast<size_t>(sqlite3_column_bytes(m_statement, column));
    name.clear();
    // Value names are ASCII nearly always: those need no decoding.
    bool ascii = true;
    // Stops at the first byte of 0x80 or above, such as the 0xC3 that starts "ä" in UTF-8. A NULL
    // column has zero bytes, so the loop is skipped and the name ends up empty.
    for (size_t i = 0; i < textBytes && ascii; ++i) {
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    }
    if (ascii) {
        name.assign(text, text + textBytes);
    } else {
        name = FromUtf8(std::string_view(text, textBytes));
    }
}

void SqliteStatement::ReadBlob(int column, std::vector<uint8_t>& data) const {
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both leave data
    // empty.
    if (blob != nullptr) {
        data.assign(blob, blob + size);
    } else {
        data.clear();
    }
}

const uint8_t* SqliteStatement::ColumnBytes(int column, size_t& size) const {
    // SQLite's order: the pointer first, then the size of what it points to.
    const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(m_statement, column));
    size = blob != nullptr ? static_cast<size_t>(sqlite3_column_bytes(m_statement, column)) : 0;
    return blob;
}

void SqliteStatement::Reset() {
    sqlite3_reset(m_statement);
    // sqlite3_reset keeps the bound values; without this call a parameter left unbound next time
    // would silently reuse the old one.
    sqlite3_clear_bindings(m_statement);
}

} // namespace platform
