#pragma once

#include "platform/registry/ReadExpiry.h"
#include "platform/registry/RegistryBackend.h"
#include "platform/sqlite/SqliteStatement.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct sqlite3;
struct sqlite3_file;

namespace platform {

// The registry of the local computer: one SQLite database per root. Keys are
// rows with a parent, the name as written and its upper-cased form (which is
// what lookups and the enumeration order use); values are rows in creation
// order. One connection serves the whole process; its mutex makes every call
// one critical section, and every write is one BEGIN IMMEDIATE transaction so
// that other processes wait (busy timeout) instead of failing.
//
// Reads made while a key below the hive is open share one read transaction
// across calls, which saves SQLite's read-lock cycle on the write-ahead log per
// statement. It never shows older data than a fresh transaction would: before
// each call the log's index header (which every commit of any connection
// rewrites) is compared with the one read when the transaction began, and any
// difference starts a new one. It ends before every write, when the last such
// key closes, on a failed statement, and after kHeldReadLimit (on a thread of
// its own when the process stays idle with keys open).
class SqliteRegistry final : public RegistryBackend,
                             public std::enable_shared_from_this<SqliteRegistry> {
public:
    // How long one read transaction may serve several calls. A few
    // milliseconds cover one store operation's reads; longer would let an
    // idle handle hold back the log's checkpoints.
    static constexpr std::chrono::milliseconds kHeldReadLimit{5};

    // Opens the database file. With `create` a missing file gets the schema;
    // without it a missing file is NotFound. AccessDenied when the file's
    // rights keep this process out, RegistryCorrupt when it is not a registry.
    static Status Open(const std::string& file, bool create,
                       std::shared_ptr<SqliteRegistry>& registry);
    ~SqliteRegistry() override;

    const std::string& File() const { return m_file; }
    // In a child of fork(), before it opens a connection of its own: ends
    // the read the parent held on this one, which the child's new connection
    // would otherwise take for a lock of its own (SQLite counts the locks of
    // one process's connections together).
    void ReleaseAfterFork();
    // Frees the page cache of the connection.
    void ReleaseMemory();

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
    // One BEGIN IMMEDIATE for the whole scope; other threads' calls wait
    // for its end.
    Status BeginTransaction() override;
    Status CommitTransaction() override;
    void RollbackTransaction() override;
    Status QueryValues(int64_t key, std::vector<RegValue>& values) override;
    Status ScanTree(int64_t key, uint32_t maxDepth, size_t maxBytes,
                    std::vector<RegTreeKey>& keys) override;
    Status QueryValueName(int64_t key, const std::u16string& name, std::u16string& stored) override;
    Status ScanTree(int64_t key, uint32_t maxDepth,
                    const std::function<void(const RegTreeKey&)>& visit) override;
    using RegistryBackend::ScanTree;
    Status ScanSubkeys(int64_t key, RegSubkeyVisitor& visitor) override;
    Status ScanGrandchildren(int64_t key, RegGrandchildVisitor& visitor) override;
    Status Apply(int64_t key, const std::vector<RegSectionEdit>& sections) override;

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
        kAllValues,
        kValueName,
        kChildrenWithValues,
        kSubkeyShape,
        kChildren,
        kValuesInRange,
        kQueryCount
    };
    class WriteTransaction;
    // The wal-index header: two copies of 48 bytes at the start of the -shm file.
    using LogHeader = std::array<unsigned char, 96>;

    SqliteRegistry(sqlite3* db, std::string file);
    // m_mutex, once no other thread's scope is open.
    std::unique_lock<std::mutex> Lock();
    void EndScope();
    Status PrepareAll();
    // Ends a held read from the expiry thread; false when the mutex is taken.
    bool ExpireHeldRead();
    // The following expect m_mutex to be held.
    // Runs one read call inside the held transaction (or a fresh one).
    template <class Body> Status Reading(Body body);
    // Runs one write call; inside a scope its failure dooms the scope.
    template <class Body> Status Writing(Body body);
    Status InsertKeys(int64_t parent, const std::vector<std::u16string>& components,
                      const std::u16string& keyClass, int64_t& key, bool& created);
    void BeginRead();
    void FinishRead(Status status);
    void EndRead();
    bool HeldTooLong() const;
    bool ReadLogHeader(LogHeader& header);
    void ArmExpiry();
    void DropExpiryAfterFork();
    Status Run(Query query);
    // The ids of key paths found during the reads of one moment: valid
    // while the log's header stays the one it was filled under (any commit
    // of any connection changes it).
    struct PathCache {
        static constexpr size_t kLimit = 4096; // emptied when it holds this many
        static std::string Name(int64_t parent, std::u16string_view path);
        bool valid = false;
        LogHeader header{};
        std::unordered_map<std::string, int64_t> ids;
    };
    Status Walk(int64_t parent, const std::u16string& path, int64_t& key);
    Status WalkUncached(int64_t parent, const std::u16string& path, int64_t& key);
    Status WalkCached(PathCache& cache, int64_t parent, const std::u16string& path, int64_t& key);
    // The cache when the call runs in a held read, emptied if its moment
    // has passed; null inside writes.
    PathCache* UsablePathCache();
    Status FindChild(int64_t parent, const std::string& upperName, int64_t& child);
    Status CheckKeyExists(int64_t key);
    // Whether SQLite's quick check finds the file whole.
    bool IsIntact();
    Status ReadChild(SqliteStatement& statement, uint32_t index, uint32_t& cursorIndex,
                     std::u16string& cursorName, std::u16string& name);
    Status FindChildAt(int64_t key, uint32_t index, uint32_t& cursorIndex,
                       std::u16string& cursorName, std::u16string& name);
    Status FindValueAt(int64_t key, uint32_t index, uint32_t& cursorIndex, int64_t& cursorId,
                       std::u16string& name);
    Status FindValue(int64_t key, const std::u16string& name, ValueType& type,
                     std::vector<uint8_t>& data);
    // Runs body in a write transaction on an existing key, committed when
    // body succeeds.
    template <class Body> Status WritingTo(int64_t key, Body body);
    // Writes, inside the caller's transaction.
    Status ApplySection(int64_t key, const RegSectionEdit& section);
    Status MakePath(int64_t parent, const std::vector<std::u16string>& components,
                    const std::string& classText, int64_t& key, bool& madeLast);
    Status PutValue(int64_t key, const std::u16string& name, ValueType type,
                    const std::vector<uint8_t>& data);
    Status RemoveValue(int64_t key, const std::u16string& name);
    Status RemoveKey(int64_t target, bool tree);
    // ScanSubkeys in the way that suits the key's size: one joined
    // statement, or the children first and then one pass over the table of
    // values.
    Status VisitSubkeys(int64_t key, RegSubkeyVisitor& visitor);
    // The joined form gives all values of a key right after the key.
    Status VisitJoined(int64_t key, RegSubkeyVisitor& visitor);
    Status VisitByTableScan(int64_t key, RegSubkeyVisitor& visitor);
    Status VisitGrandchildren(int64_t key, RegGrandchildVisitor& visitor);
    // How many subkeys `key` has, how many values the first of them, and
    // how many value rows were ever made.
    struct SubkeyShape {
        int64_t subkeys = 0;
        int64_t firstKeyValues = 0;
        int64_t valueRows = 0;
    };
    Status ReadSubkeyShape(int64_t key, SubkeyShape& shape);
    // The id and name of each subkey of `key` in enumeration order.
    Status ReadChildren(int64_t key, std::vector<int64_t>& ids,
                        const std::function<void(std::u16string_view)>& each);
    Status ScanBelow(int64_t key, const std::u16string& prefix, uint32_t depth, uint32_t maxDepth,
                     size_t& bytesLeft, std::vector<RegTreeKey>& keys);

    std::mutex m_mutex;                        // guards the connection and all below
    std::condition_variable m_scopeEnded;      // a transaction scope ended
    bool m_scope = false;                      // a RegistryTransaction is open
    std::thread::id m_scopeOwner;              // the thread whose scope it is
    Status m_scopeFailure = Status::Success;   // the first failed write inside it
    sqlite3* m_db = nullptr;                   // owned; closed by the destructor
    std::string m_file;                        // the database file
    SqliteStatement m_statements[kQueryCount]; // prepared once, by Query
    sqlite3_file* m_dbFile = nullptr;          // the connection's main file, for its -shm
    bool m_walMode = false;                    // the database is in WAL mode
    int64_t m_openKeys = 0;                    // open handles of keys other than the hive
    bool m_held = false;                       // a read transaction of ours is open
    bool m_heldHeaderKnown = false;            // m_heldHeader was read whole
    LogHeader m_heldHeader{};                  // the log's header before it began
    ReadExpiry::Clock::time_point m_heldSince; // when it began
    unsigned m_heldGeneration = 0;             // ReadExpiry::ForkGeneration() then
    bool m_expiryArmed = false;                // m_expiry knows this transaction
    std::shared_ptr<ReadExpiry> m_expiry;      // ends it when kept too long; made lazily
    unsigned m_expiryGeneration = 0;           // the process generation of m_expiry
    PathCache m_pathCache;                     // key ids of the current moment
};

} // namespace platform
