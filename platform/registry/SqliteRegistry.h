#pragma once

#include "platform/registry/RegistryBackend.h"
#include "platform/registry/SqliteStatement.h"

#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace platform {

// The registry of the local computer: one SQLite database per root. Keys are
// rows with a parent, the name as written and its upper-cased form (which is
// what lookups and the enumeration order use); values are rows in creation
// order. One connection serves the whole process; its mutex makes every call
// one critical section, and every write is one BEGIN IMMEDIATE transaction so
// that other processes wait (busy timeout) instead of failing.
class SqliteRegistry final : public RegistryBackend {
public:
    // Opens the database file. With `create` a missing file gets the schema;
    // without it a missing file is NotFound. AccessDenied when the file's
    // rights keep this process out, RegistryCorrupt when it is not a registry.
    static Status Open(const std::string& file, bool create,
                       std::shared_ptr<SqliteRegistry>& registry);
    ~SqliteRegistry() override;

    const std::string& File() const { return m_file; }

    Status OpenKey(int64_t parent, const std::u16string& path, int64_t& key) override;
    Status CreateKey(int64_t parent, const std::u16string& path, const std::u16string& keyClass,
                     int64_t& key, bool& created) override;
    void CloseKey(int64_t key) override;
    Status EnumKey(int64_t key, uint32_t index, uint32_t& cursorIndex, std::u16string& cursorName,
                   std::u16string& name) override;
    Status EnumValue(int64_t key, uint32_t index, uint32_t& cursorIndex, int64_t& cursorId,
                     std::u16string& name) override;
    Status QueryValue(int64_t key, const std::u16string& name, ValueType& type,
                      std::vector<uint8_t>& data) override;
    Status SetValue(int64_t key, const std::u16string& name, ValueType type,
                    const std::vector<uint8_t>& data) override;
    Status DeleteValue(int64_t key, const std::u16string& name) override;
    Status DeleteKey(int64_t key, const std::u16string& name, bool tree) override;

private:
    enum Query {
        kBegin,
        kBeginRead,
        kCommit,
        kRollback,
        kFindChild,
        kKeyExists,
        kInsertKey,
        kChildAt,
        kChildAfter,
        kChildFrom,
        kHasChildren,
        kValueAt,
        kValueAfter,
        kFindValue,
        kUpdateValue,
        kInsertValue,
        kDeleteValue,
        kDeleteKeyValues,
        kDeleteKeyRow,
        kDeleteTreeValues,
        kDeleteTreeKeys,
        kQueryCount
    };
    class WriteTransaction;
    class ReadTransaction;

    SqliteRegistry(sqlite3* db, std::string file);
    Status PrepareAll();
    // The following expect m_mutex to be held.
    Status Run(Query query);
    Status Walk(int64_t parent, const std::u16string& path, int64_t& key);
    Status FindChild(int64_t parent, const std::string& upperName, int64_t& child);
    Status CheckKeyExists(int64_t key);
    Status ReadChild(SqliteStatement& statement, uint32_t index, uint32_t& cursorIndex,
                     std::u16string& cursorName, std::u16string& name);

    std::mutex m_mutex;                        // guards the connection and the statements
    sqlite3* m_db = nullptr;                   // owned; closed by the destructor
    std::string m_file;                        // the database file
    SqliteStatement m_statements[kQueryCount]; // prepared once, by Query
};

} // namespace platform
