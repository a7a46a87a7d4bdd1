#include "platform/registry/SqliteRegistry.h"

#include "platform/common/Text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sqlite3.h>

namespace platform {

namespace {

// The platform's longest key name.
constexpr size_t kMaxKeyNameChars = 255;

// Splits a backslash-separated key path. An empty path has no components (the
// key itself); an empty component or an over-long name makes the path invalid.
Status SplitKeyPath(const std::u16string& path, std::vector<std::u16string>& components) {
    components.clear();
    if (path.empty()) {
        return Status::Success;
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find(u'\\', start);
        const std::u16string part =
            path.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
        if (part.empty() || part.size() > kMaxKeyNameChars) {
            return Status::InvalidParameter;
        }
        components.push_back(part);
        if (end == std::u16string::npos) {
            return Status::Success;
        }
        start = end + 1;
    }
}

} // namespace

// Takes the write lock at once (BEGIN IMMEDIATE), so that a second writer
// waits for the busy timeout instead of failing half-way; rolls back unless
// committed.
//
// Inside a transaction scope it is a part of the scope's transaction: it
// neither begins nor commits (Writing then dooms the scope on a failure).
class SqliteRegistry::WriteTransaction {
public:
    explicit WriteTransaction(SqliteRegistry& registry)
        : m_registry(registry), m_inScope(registry.m_scope) {
        if (!m_inScope) {
            m_status = m_registry.Run(kBegin);
        } else if (!Succeeded(registry.m_scopeFailure)) {
            m_status = registry.m_scopeFailure; // doomed: nothing more is written
        } else {
            // SQLite ends the transaction itself after some failures (a full
            // disk, I/O); a write then would commit on its own.
            m_status =
                sqlite3_get_autocommit(registry.m_db) == 0 ? Status::Success : Status::Failed;
        }
    }
    ~WriteTransaction() {
        if (!Succeeded(m_status) || m_committed) {
            return;
        }
        if (!m_inScope) {
            m_registry.Run(kRollback);
        }
    }
    Status Began() const { return m_status; }
    Status Commit() {
        const Status s = m_inScope ? Status::Success : m_registry.Run(kCommit);
        m_committed = Succeeded(s);
        return s;
    }

private:
    SqliteRegistry& m_registry;
    bool m_inScope; // part of a RegistryTransaction's transaction
    Status m_status = Status::Failed;
    bool m_committed = false;
};

template <class Body> Status SqliteRegistry::Writing(Body body) {
    const Status s = body();
    if (m_scope && !Succeeded(s) && Succeeded(m_scopeFailure)) {
        m_scopeFailure = s;
    }
    return s;
}

template <class Body> Status SqliteRegistry::Reading(Body body) {
    BeginRead();
    const Status s = body();
    FinishRead(s);
    return s;
}

Status SqliteRegistry::FindChild(int64_t parent, const std::string& upperName, int64_t& child) {
    SqliteStatement& statement = m_statements[kFindChild];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, parent);
    statement.Bind(2, upperName);
    const int rc = statement.Step();
    if (rc == SQLITE_ROW) {
        child = statement.ColumnInt(0);
        return Status::Success;
    }
    return rc == SQLITE_DONE ? Status::NotFound : StatusFromSqlite(rc, m_db);
}

Status SqliteRegistry::CheckKeyExists(int64_t key) {
    if (key == 0) {
        return Status::Success;
    }
    SqliteStatement& statement = m_statements[kKeyExists];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    const int rc = statement.Step();
    if (rc == SQLITE_ROW) {
        return Status::Success;
    }
    if (rc != SQLITE_DONE) {
        return StatusFromSqlite(rc, m_db);
    }
    // A key that a handle names and the table lacks was deleted, or its row
    // was lost to damage that the lookup did not meet; only a check of the
    // whole file tells which, and this path is rare.
    return IsIntact() ? Status::KeyDeleted : Status::RegistryCorrupt;
}

bool SqliteRegistry::IsIntact() {
    bool ok = false;
    sqlite3_exec(
        m_db, "PRAGMA quick_check(1)",
        [](void* out, int, char** values, char**) {
            *static_cast<bool*>(out) = values[0] != nullptr && strcmp(values[0], "ok") == 0;
            return 0;
        },
        &ok, nullptr);
    return ok;
}

Status SqliteRegistry::Walk(int64_t parent, const std::u16string& path, int64_t& key) {
    PathCache* cache = UsablePathCache();
    return cache != nullptr && !path.empty() ? WalkCached(*cache, parent, path, key)
                                             : WalkUncached(parent, path, key);
}

Status SqliteRegistry::WalkUncached(int64_t parent, const std::u16string& path, int64_t& key) {
    std::vector<std::u16string> components;
    Status s = SplitKeyPath(path, components);
    if (!Succeeded(s)) {
        return s;
    }
    if (components.empty()) {
        s = CheckKeyExists(parent);
        if (Succeeded(s)) {
            key = parent;
        }
        return s;
    }
    int64_t current = parent;
    for (const auto& component : components) {
        s = FindChild(current, ToUtf8(UpperCase(component)), current);
        if (!Succeeded(s)) {
            return s;
        }
    }
    key = current;
    return Status::Success;
}

SqliteRegistry::PathCache* SqliteRegistry::UsablePathCache() {
    // Only inside a read whose moment is known: a write transaction may
    // see keys that are not committed yet, or miss ones being deleted.
    if (!m_held || !m_heldHeaderKnown) {
        return nullptr;
    }
    if (!m_pathCache.valid || m_pathCache.header != m_heldHeader ||
        m_pathCache.ids.size() >= PathCache::kLimit) {
        m_pathCache.ids.clear();
        m_pathCache.header = m_heldHeader;
        m_pathCache.valid = true;
    }
    return &m_pathCache;
}

// The path as the cache knows it: the parent's id, then the upper-cased
// path (what lookups compare).
std::string SqliteRegistry::PathCache::Name(int64_t parent, std::u16string_view path) {
    std::string name(reinterpret_cast<const char*>(&parent), sizeof parent);
    name += ToUtf8(UpperCase(path));
    return name;
}

// Finds the key in the cache, or below its parent path (from the cache or
// walked) with one lookup, and keeps what it found. A path that a walk
// would refuse is refused alike.
Status SqliteRegistry::WalkCached(PathCache& cache, int64_t parent, const std::u16string& path,
                                  int64_t& key) {
    const std::string name = PathCache::Name(parent, path);
    if (const auto it = cache.ids.find(name); it != cache.ids.end()) {
        key = it->second;
        return Status::Success;
    }
    const size_t split = path.find_last_of(u'\\');
    const std::u16string_view last = split == std::u16string::npos
                                         ? std::u16string_view(path)
                                         : std::u16string_view(path).substr(split + 1);
    if (split == 0 || last.empty() || last.size() > kMaxKeyNameChars) {
        return Status::InvalidParameter;
    }
    int64_t above = parent;
    if (split != std::u16string::npos) {
        const std::u16string prefix = path.substr(0, split);
        std::string prefixName = PathCache::Name(parent, prefix);
        if (const auto it = cache.ids.find(prefixName); it != cache.ids.end()) {
            above = it->second;
        } else {
            const Status s = WalkUncached(parent, prefix, above);
            if (!Succeeded(s)) {
                return s;
            }
            cache.ids.emplace(std::move(prefixName), above);
        }
    }
    int64_t child = 0;
    const Status s = FindChild(above, ToUtf8(UpperCase(last)), child);
    if (Succeeded(s)) {
        cache.ids.emplace(name, child);
        key = child;
    }
    return s;
}

Status SqliteRegistry::OpenKey(int64_t parent, const std::u16string& path, int64_t& key) {
    auto lock = Lock();
    return Reading([&] {
        const Status s = Walk(parent, path, key);
        if (Succeeded(s) && key != 0) {
            ++m_openKeys;
        }
        return s;
    });
}

Status SqliteRegistry::CreateKey(int64_t parent, const std::u16string& path,
                                 const std::u16string& keyClass, int64_t& key, bool& created) {
    auto lock = Lock();
    std::vector<std::u16string> components;
    Status s = SplitKeyPath(path, components);
    if (!Succeeded(s)) {
        return s;
    }
    // Most creates find the key already there; that needs no write lock.
    int64_t found = 0;
    BeginRead();
    s = Walk(parent, path, found);
    if (Succeeded(s)) {
        if (found != 0) {
            ++m_openKeys;
        }
        FinishRead(s);
        key = found;
        created = false;
        return s;
    }
    EndRead();
    if (s != Status::NotFound) {
        return s;
    }

    return Writing([&] { return InsertKeys(parent, components, keyClass, key, created); });
}

Status SqliteRegistry::InsertKeys(int64_t parent, const std::vector<std::u16string>& components,
                                  const std::u16string& keyClass, int64_t& key, bool& created) {
    Status s;
    WriteTransaction transaction(*this);
    if (!Succeeded(s = transaction.Began()) || !Succeeded(s = CheckKeyExists(parent))) {
        return s;
    }
    int64_t current = 0;
    bool madeLast = false;
    if (!Succeeded(s = MakePath(parent, components, ToUtf8(keyClass), current, madeLast)) ||
        !Succeeded(s = transaction.Commit())) {
        return s;
    }
    if (current != 0) {
        ++m_openKeys;
    }
    key = current;
    created = madeLast;
    return Status::Success;
}

Status SqliteRegistry::MakePath(int64_t parent, const std::vector<std::u16string>& components,
                                const std::string& classText, int64_t& key, bool& madeLast) {
    int64_t current = parent;
    madeLast = false;
    for (const auto& component : components) {
        const std::string upperName = ToUtf8(UpperCase(component));
        Status s = FindChild(current, upperName, current);
        madeLast = false;
        if (s == Status::NotFound) {
            SqliteStatement& insert = m_statements[kInsertKey];
            SqliteStatement::Scope scope(insert);
            insert.Bind(1, current);
            insert.Bind(2, ToUtf8(component));
            insert.Bind(3, upperName);
            insert.Bind(4, classText);
            s = StatusFromSqlite(insert.Step(), m_db);
            current = sqlite3_last_insert_rowid(m_db);
            madeLast = true;
        }
        if (!Succeeded(s)) {
            return s;
        }
    }
    key = current;
    return Status::Success;
}

void SqliteRegistry::CloseKey(int64_t key) {
    // Keys hold no resources of the database; an id stays valid until
    // deleted. The last one closed ends the reads they shared.
    if (key == 0) {
        return;
    }
    auto lock = Lock();
    if (m_openKeys > 0 && --m_openKeys == 0) {
        EndRead();
    }
}

Status SqliteRegistry::ReadChild(SqliteStatement& statement, uint32_t index, uint32_t& cursorIndex,
                                 std::u16string& cursorName, std::u16string& name) {
    const int rc = statement.Step();
    if (rc == SQLITE_DONE) {
        return Status::NoMoreItems;
    }
    if (rc != SQLITE_ROW) {
        return StatusFromSqlite(rc, m_db);
    }
    name = FromUtf8(statement.ColumnText(0));
    cursorName = FromUtf8(statement.ColumnText(1));
    cursorIndex = index;
    return Status::Success;
}

Status SqliteRegistry::EnumKey(int64_t key, uint32_t index, uint32_t& cursorIndex,
                               std::u16string& cursorName, std::u16string& name) {
    auto lock = Lock();
    return Reading([&] { return FindChildAt(key, index, cursorIndex, cursorName, name); });
}

Status SqliteRegistry::FindChildAt(int64_t key, uint32_t index, uint32_t& cursorIndex,
                                   std::u16string& cursorName, std::u16string& name) {
    // The next index (or the same again, after MoreData) continues from the
    // cursor's name with one indexed seek; any other index counts from the start.
    const bool fromCursor =
        cursorIndex != UINT32_MAX && (index == cursorIndex + 1 || index == cursorIndex);
    SqliteStatement& statement = m_statements[!fromCursor            ? kChildAt
                                              : index == cursorIndex ? kChildFrom
                                                                     : kChildAfter];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    if (fromCursor) {
        statement.Bind(2, ToUtf8(cursorName));
    } else {
        statement.Bind(2, static_cast<int64_t>(index));
    }
    return ReadChild(statement, index, cursorIndex, cursorName, name);
}

Status SqliteRegistry::EnumValue(int64_t key, uint32_t index, uint32_t& cursorIndex,
                                 int64_t& cursorId, std::u16string& name) {
    auto lock = Lock();
    return Reading([&] { return FindValueAt(key, index, cursorIndex, cursorId, name); });
}

Status SqliteRegistry::FindValueAt(int64_t key, uint32_t index, uint32_t& cursorIndex,
                                   int64_t& cursorId, std::u16string& name) {
    // Creation orders are never negative: any other cursor is none at all.
    const bool fromCursor = cursorIndex != UINT32_MAX && cursorId >= 0 &&
                            (index == cursorIndex + 1 || index == cursorIndex);
    SqliteStatement& statement = m_statements[fromCursor ? kValueAfter : kValueAt];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    if (fromCursor) {
        // Ids grow with creation, so "after the one before" is the same row again.
        statement.Bind(2, index == cursorIndex ? cursorId - 1 : cursorId);
    } else {
        statement.Bind(2, static_cast<int64_t>(index));
    }
    const int rc = statement.Step();
    if (rc == SQLITE_DONE) {
        return Status::NoMoreItems;
    }
    if (rc != SQLITE_ROW) {
        return StatusFromSqlite(rc, m_db);
    }
    cursorId = statement.ColumnInt(0);
    name = FromUtf8(statement.ColumnText(1));
    cursorIndex = index;
    return Status::Success;
}

Status SqliteRegistry::QueryValue(int64_t key, const std::u16string& name, ValueType& type,
                                  std::vector<uint8_t>& data) {
    auto lock = Lock();
    return Reading([&] { return FindValue(key, name, type, data); });
}

Status SqliteRegistry::FindValue(int64_t key, const std::u16string& name, ValueType& type,
                                 std::vector<uint8_t>& data) {
    SqliteStatement& statement = m_statements[kFindValue];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    statement.Bind(2, ToUtf8(UpperCase(name)));
    const int rc = statement.Step();
    if (rc == SQLITE_DONE) {
        return Status::NotFound;
    }
    if (rc != SQLITE_ROW) {
        return StatusFromSqlite(rc, m_db);
    }
    type = static_cast<ValueType>(statement.ColumnInt(0));
    data = statement.ColumnBlob(1);
    return Status::Success;
}

template <class Body> Status SqliteRegistry::WritingTo(int64_t key, Body body) {
    auto lock = Lock();
    return Writing([&] {
        EndRead();
        WriteTransaction transaction(*this);
        Status s = transaction.Began();
        if (!Succeeded(s) || !Succeeded(s = CheckKeyExists(key)) || !Succeeded(s = body())) {
            return s;
        }
        return transaction.Commit();
    });
}

Status SqliteRegistry::SetValue(int64_t key, const std::u16string& name, ValueType type,
                                const std::vector<uint8_t>& data) {
    return WritingTo(key, [&] { return PutValue(key, name, type, data); });
}

Status SqliteRegistry::PutValue(int64_t key, const std::u16string& name, ValueType type,
                                const std::vector<uint8_t>& data) {
    const std::string upperName = ToUtf8(UpperCase(name));
    Status s;
    {
        // A replaced value keeps its name as first written and its place in
        // the creation order.
        SqliteStatement& update = m_statements[kUpdateValue];
        SqliteStatement::Scope scope(update);
        update.Bind(1, key);
        update.Bind(2, upperName);
        update.Bind(3, static_cast<int64_t>(type));
        update.BindBlob(4, data);
        s = StatusFromSqlite(update.Step(), m_db);
    }
    if (Succeeded(s) && sqlite3_changes(m_db) == 0) {
        SqliteStatement& insert = m_statements[kInsertValue];
        SqliteStatement::Scope scope(insert);
        insert.Bind(1, key);
        insert.Bind(2, ToUtf8(name));
        insert.Bind(3, upperName);
        insert.Bind(4, static_cast<int64_t>(type));
        insert.BindBlob(5, data);
        s = StatusFromSqlite(insert.Step(), m_db);
    }
    return s;
}

Status SqliteRegistry::DeleteValue(int64_t key, const std::u16string& name) {
    auto lock = Lock();
    return Writing([&] {
        EndRead();
        WriteTransaction transaction(*this);
        Status s = transaction.Began();
        if (!Succeeded(s)) {
            return s;
        }
        s = RemoveValue(key, name);
        return Succeeded(s) ? transaction.Commit() : s;
    });
}

Status SqliteRegistry::RemoveValue(int64_t key, const std::u16string& name) {
    SqliteStatement& statement = m_statements[kDeleteValue];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    statement.Bind(2, ToUtf8(UpperCase(name)));
    const Status s = StatusFromSqlite(statement.Step(), m_db);
    return Succeeded(s) && sqlite3_changes(m_db) == 0 ? Status::NotFound : s;
}

Status SqliteRegistry::DeleteKey(int64_t key, const std::u16string& name, bool tree) {
    auto lock = Lock();
    return Writing([&] {
        if (name.empty()) {
            // Deleting needs a subkey; the hive and the key itself are not names.
            return Status::InvalidParameter;
        }
        EndRead();
        WriteTransaction transaction(*this);
        Status s = transaction.Began();
        int64_t target = 0;
        if (!Succeeded(s) || !Succeeded(s = Walk(key, name, target))) {
            return s;
        }
        if (!tree) {
            SqliteStatement& statement = m_statements[kHasChildren];
            SqliteStatement::Scope scope(statement);
            statement.Bind(1, target);
            const int rc = statement.Step();
            if (rc == SQLITE_ROW) {
                return Status::AccessDenied;
            }
            if (rc != SQLITE_DONE) {
                return StatusFromSqlite(rc, m_db);
            }
        }
        s = RemoveKey(target, tree);
        return Succeeded(s) ? transaction.Commit() : s;
    });
}

Status SqliteRegistry::RemoveKey(int64_t target, bool tree) {
    const Query steps[2] = {tree ? kDeleteTreeValues : kDeleteKeyValues,
                            tree ? kDeleteTreeKeys : kDeleteKeyRow};
    for (Query query : steps) {
        SqliteStatement& statement = m_statements[query];
        SqliteStatement::Scope scope(statement);
        statement.Bind(1, target);
        const Status s = StatusFromSqlite(statement.Step(), m_db);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

// Every section inside one write transaction: any failure rolls all of
// them back, so the registry shows the whole set or nothing of it.
Status SqliteRegistry::Apply(int64_t key, const std::vector<RegSectionEdit>& sections) {
    return WritingTo(key, [&] {
        for (const RegSectionEdit& section : sections) {
            const Status s = ApplySection(key, section);
            if (!Succeeded(s)) {
                return s;
            }
        }
        return Status::Success;
    });
}

Status SqliteRegistry::ApplySection(int64_t key, const RegSectionEdit& section) {
    std::vector<std::u16string> components;
    Status s = SplitKeyPath(section.path, components);
    if (!Succeeded(s)) {
        return s;
    }
    int64_t target = 0;
    if (section.remove) {
        s = components.empty() ? Status::InvalidParameter : Walk(key, section.path, target);
        return s == Status::NotFound ? Status::Success : Succeeded(s) ? RemoveKey(target, true) : s;
    }
    bool made = false;
    if (!Succeeded(s = MakePath(key, components, "REG_SZ", target, made))) {
        return s;
    }
    for (const RegSectionEdit::Value& value : section.values) {
        s = value.remove ? RemoveValue(target, value.name)
                         : PutValue(target, value.name, value.type, value.data);
        if (!Succeeded(s) && !(value.remove && s == Status::NotFound)) {
            return s;
        }
    }
    return Status::Success;
}

namespace {

// Takes `bytes` from what a bounded scan may still read; false when that
// is not enough.
bool Spend(size_t& bytesLeft, size_t bytes) {
    if (bytes > bytesLeft) {
        return false;
    }
    bytesLeft -= bytes;
    return true;
}

RegValue ValueFromColumns(const SqliteStatement& statement, int first) {
    RegValue value;
    statement.ReadValue(first, value.name, value.type, value.data);
    return value;
}

} // namespace

Status SqliteRegistry::QueryValues(int64_t key, std::vector<RegValue>& values) {
    auto lock = Lock();
    return Reading([&] {
        SqliteStatement& statement = m_statements[kAllValues];
        SqliteStatement::Scope scope(statement);
        statement.Bind(1, key);
        int rc;
        while ((rc = statement.Step()) == SQLITE_ROW) {
            values.push_back(ValueFromColumns(statement, 0));
        }
        return rc == SQLITE_DONE ? Status::Success : StatusFromSqlite(rc, m_db);
    });
}

Status SqliteRegistry::QueryValueName(int64_t key, const std::u16string& name,
                                      std::u16string& stored) {
    auto lock = Lock();
    return Reading([&] {
        SqliteStatement& statement = m_statements[kValueName];
        SqliteStatement::Scope scope(statement);
        statement.Bind(1, key);
        statement.Bind(2, ToUtf8(UpperCase(name)));
        const int rc = statement.Step();
        if (rc == SQLITE_ROW) {
            stored = FromUtf8(statement.ColumnText(0));
            return Status::Success;
        }
        return rc == SQLITE_DONE ? Status::NotFound : StatusFromSqlite(rc, m_db);
    });
}

Status SqliteRegistry::ScanTree(int64_t key, uint32_t maxDepth, size_t maxBytes,
                                std::vector<RegTreeKey>& keys) {
    auto lock = Lock();
    if (maxDepth == 0) {
        return Status::Success;
    }
    size_t bytesLeft = maxBytes;
    // One read transaction for the whole walk: what it returns is one
    // moment's tree.
    return Reading([&] { return ScanBelow(key, u"", 1, maxDepth, bytesLeft, keys); });
}

namespace {

// The joined subkey read handed over key by key: one key object is filled
// again for each, so its strings and lists keep their room. The joined
// read gives each key's values right after the key.
class TreeKeyFeeder final : public RegSubkeyVisitor {
public:
    explicit TreeKeyFeeder(const std::function<void(const RegTreeKey&)>& visit) : m_visit(visit) {
        m_current.depth = 1;
    }
    void Key(uint32_t, std::u16string_view name) override {
        Flush();
        m_any = true;
        m_current.path = name;
    }
    void Value(uint32_t, const RegValueView& value) override {
        if (m_values == m_current.values.size()) {
            m_current.values.emplace_back();
        }
        RegValue& slot = m_current.values[m_values++];
        slot.name = value.name;
        slot.type = value.type;
        slot.data.assign(value.data, value.data + value.size);
    }
    // Hands over the key being filled, if any.
    void Flush() {
        if (m_any) {
            m_current.values.resize(m_values);
            m_visit(m_current);
        }
        m_values = 0;
    }

private:
    const std::function<void(const RegTreeKey&)>& m_visit;
    RegTreeKey m_current;
    size_t m_values = 0;
    bool m_any = false;
};

} // namespace

Status SqliteRegistry::ScanTree(int64_t key, uint32_t maxDepth,
                                const std::function<void(const RegTreeKey&)>& visit) {
    if (maxDepth != 1) {
        return RegistryBackend::ScanTree(key, maxDepth, visit);
    }
    auto lock = Lock();
    return Reading([&] {
        TreeKeyFeeder feeder(visit);
        const Status s = VisitJoined(key, feeder);
        if (Succeeded(s)) {
            feeder.Flush();
        }
        return s;
    });
}

// One statement per key that is walked into: its subkeys with their values
// arrive in enumeration order. They are collected before the walk goes
// deeper, since the statement serves every level.
Status SqliteRegistry::ScanBelow(int64_t key, const std::u16string& prefix, uint32_t depth,
                                 uint32_t maxDepth, size_t& bytesLeft,
                                 std::vector<RegTreeKey>& keys) {
    std::vector<RegTreeKey> children;
    std::vector<int64_t> ids;
    {
        SqliteStatement& statement = m_statements[kChildrenWithValues];
        SqliteStatement::Scope scope(statement);
        statement.Bind(1, key);
        int rc;
        while ((rc = statement.Step()) == SQLITE_ROW) {
            const int64_t id = statement.ColumnInt(0);
            if (ids.empty() || ids.back() != id) {
                ids.push_back(id);
                const std::u16string name = FromUtf8(statement.ColumnText(1));
                children.push_back({prefix.empty() ? name : prefix + u'\\' + name, depth, {}});
                if (!Spend(bytesLeft, 2 * children.back().path.size())) {
                    return Status::MoreData;
                }
            }
            if (!statement.ColumnIsNull(2)) {
                children.back().values.push_back(ValueFromColumns(statement, 2));
                const RegValue& value = children.back().values.back();
                if (!Spend(bytesLeft, 2 * value.name.size() + value.data.size())) {
                    return Status::MoreData;
                }
            }
        }
        if (rc != SQLITE_DONE) {
            return StatusFromSqlite(rc, m_db);
        }
    }
    if (depth >= maxDepth) {
        std::move(children.begin(), children.end(), std::back_inserter(keys));
        return Status::Success;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const std::u16string path = children[i].path;
        keys.push_back(std::move(children[i]));
        const Status s = ScanBelow(ids[i], path, depth + 1, maxDepth, bytesLeft, keys);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

// One read transaction for the whole scan: what it hands over is one
// moment's keys and values.
Status SqliteRegistry::ScanSubkeys(int64_t key, RegSubkeyVisitor& visitor) {
    auto lock = Lock();
    return Reading([&] { return VisitSubkeys(key, visitor); });
}

Status SqliteRegistry::ScanGrandchildren(int64_t key, RegGrandchildVisitor& visitor) {
    auto lock = Lock();
    return Reading([&] { return VisitGrandchildren(key, visitor); });
}

} // namespace platform
