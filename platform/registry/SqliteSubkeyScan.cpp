// The streamed read of a key's subkeys with their values (ScanSubkeys),
// in the form that suits the key: joined, or by one pass over the table.
#include "platform/registry/SqliteRegistry.h"

#include <algorithm>
#include <functional>
#include <sqlite3.h>
#include <utility>

namespace platform {

namespace {

// A joined read costs an index step and a seek into the table per value; a
// pass over the table costs about half of that per row of every key. The
// pass wins once the subkeys hold more than about half of all values.
bool TableScanPays(int64_t subkeys, int64_t firstKeyValues, int64_t valueRows) {
    return subkeys > 0 && subkeys * std::max<int64_t>(firstKeyValues, 1) * 2 >= valueRows;
}

// Finds the subkey a value row belongs to: by position when the key ids lie
// close together (they do when the keys were made in a row), else by a
// binary search over the sorted ids.
class SubkeyIndex {
public:
    explicit SubkeyIndex(const std::vector<int64_t>& ids) {
        m_first = *std::min_element(ids.begin(), ids.end());
        m_last = *std::max_element(ids.begin(), ids.end());
        const auto span = static_cast<uint64_t>(m_last - m_first) + 1;
        if (span <= 8 * static_cast<uint64_t>(ids.size()) + 1024) {
            m_byPosition.assign(span, UINT32_MAX);
            for (size_t i = 0; i < ids.size(); ++i) {
                m_byPosition[static_cast<size_t>(ids[i] - m_first)] = static_cast<uint32_t>(i);
            }
            return;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            m_sorted.emplace_back(ids[i], static_cast<uint32_t>(i));
        }
        std::sort(m_sorted.begin(), m_sorted.end());
    }
    int64_t First() const { return m_first; }
    int64_t Last() const { return m_last; }
    // The subkey's number, or UINT32_MAX for a key that is not a subkey.
    uint32_t Find(int64_t id) const {
        if (id < m_first || id > m_last) {
            return UINT32_MAX;
        }
        if (!m_byPosition.empty()) {
            return m_byPosition[static_cast<size_t>(id - m_first)];
        }
        const auto it =
            std::lower_bound(m_sorted.begin(), m_sorted.end(), std::make_pair(id, uint32_t{0}));
        return it != m_sorted.end() && it->first == id ? it->second : UINT32_MAX;
    }

private:
    int64_t m_first = 0;
    int64_t m_last = 0;
    std::vector<uint32_t> m_byPosition;
    std::vector<std::pair<int64_t, uint32_t>> m_sorted;
};

// Hands the value of the current row (name, type, data from `first` on)
// to the visitor; `name` keeps its room from row to row.
void VisitValue(const SqliteStatement& statement, int first, uint32_t keyIndex,
                std::u16string& name, RegSubkeyVisitor& visitor) {
    statement.ReadName(first, name);
    RegValueView value;
    value.name = name;
    value.type = static_cast<ValueType>(statement.ColumnInt(first + 1));
    value.data = statement.ColumnBytes(first + 2, value.size);
    visitor.Value(keyIndex, value);
}

// One pass over the value rows of the keys `keys` knows (the statement of
// kValuesInRange), handing each row and its key's number to `each`.
// Returns SQLite's last result.
template <class Each>
int PassOverValues(SqliteStatement& statement, const SubkeyIndex& keys, const Each& each) {
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, keys.First());
    statement.Bind(2, keys.Last());
    int rc;
    while ((rc = statement.Step()) == SQLITE_ROW) {
        const uint32_t index = keys.Find(statement.ColumnInt(0));
        if (index != UINT32_MAX) {
            each(statement, index);
        }
    }
    return rc;
}

} // namespace

Status SqliteRegistry::ReadSubkeyShape(int64_t key, SubkeyShape& shape) {
    SqliteStatement& statement = m_statements[kSubkeyShape];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    const int rc = statement.Step();
    if (rc != SQLITE_ROW) {
        return StatusFromSqlite(rc, m_db);
    }
    shape.subkeys = statement.ColumnInt(0);
    shape.firstKeyValues = statement.ColumnInt(1);
    shape.valueRows = statement.ColumnInt(2);
    return Status::Success;
}

Status SqliteRegistry::VisitSubkeys(int64_t key, RegSubkeyVisitor& visitor) {
    SubkeyShape shape;
    const Status s = ReadSubkeyShape(key, shape);
    if (!Succeeded(s)) {
        return s;
    }
    return TableScanPays(shape.subkeys, shape.firstKeyValues, shape.valueRows)
               ? VisitByTableScan(key, visitor)
               : VisitJoined(key, visitor);
}

Status SqliteRegistry::VisitJoined(int64_t key, RegSubkeyVisitor& visitor) {
    SqliteStatement& statement = m_statements[kChildrenWithValues];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    std::u16string keyName, valueName;
    uint32_t index = 0;
    int64_t currentId = 0;
    bool any = false;
    int rc;
    while ((rc = statement.Step()) == SQLITE_ROW) {
        const int64_t id = statement.ColumnInt(0);
        if (!any || id != currentId) {
            index += any ? 1 : 0;
            any = true;
            currentId = id;
            statement.ReadName(1, keyName);
            visitor.Key(index, keyName);
        }
        if (!statement.ColumnIsNull(2)) {
            VisitValue(statement, 2, index, valueName, visitor);
        }
    }
    return rc == SQLITE_DONE ? Status::Success : StatusFromSqlite(rc, m_db);
}

Status SqliteRegistry::ReadChildren(int64_t key, std::vector<int64_t>& ids,
                                    const std::function<void(std::u16string_view)>& each) {
    SqliteStatement& statement = m_statements[kChildren];
    SqliteStatement::Scope scope(statement);
    statement.Bind(1, key);
    std::u16string name;
    int rc;
    while ((rc = statement.Step()) == SQLITE_ROW) {
        ids.push_back(statement.ColumnInt(0));
        statement.ReadName(1, name);
        each(name);
    }
    return rc == SQLITE_DONE ? Status::Success : StatusFromSqlite(rc, m_db);
}

Status SqliteRegistry::VisitByTableScan(int64_t key, RegSubkeyVisitor& visitor) {
    std::vector<int64_t> ids;
    const Status s = ReadChildren(key, ids, [&](std::u16string_view name) {
        visitor.Key(static_cast<uint32_t>(ids.size() - 1), name);
    });
    if (!Succeeded(s) || ids.empty()) {
        return s;
    }
    const SubkeyIndex subkeys(ids);
    std::u16string name;
    const int rc = PassOverValues(m_statements[kValuesInRange], subkeys,
                                  [&](const SqliteStatement& statement, uint32_t index) {
                                      VisitValue(statement, 1, index, name, visitor);
                                  });
    return rc == SQLITE_DONE ? Status::Success : StatusFromSqlite(rc, m_db);
}

// The keys of both levels first, then the values: by one pass over the
// table when the keys hold enough of it, else key by key.
Status SqliteRegistry::VisitGrandchildren(int64_t key, RegGrandchildVisitor& visitor) {
    std::vector<int64_t> children;
    std::vector<RegSubkeyVisitor*> childVisitors;
    Status s = ReadChildren(key, children, [&](std::u16string_view name) {
        childVisitors.push_back(visitor.Child(static_cast<uint32_t>(childVisitors.size()), name));
    });
    if (!Succeeded(s)) {
        return s;
    }
    // Each grandchild's visitor and its number there, in the order of `ids`.
    std::vector<int64_t> ids;
    std::vector<std::pair<RegSubkeyVisitor*, uint32_t>> owners;
    int64_t shapeOf = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        RegSubkeyVisitor* const child = childVisitors[i];
        if (child == nullptr) {
            continue;
        }
        const size_t before = ids.size();
        s = ReadChildren(children[i], ids, [&](std::u16string_view name) {
            const auto index = static_cast<uint32_t>(ids.size() - 1 - before);
            child->Key(index, name);
            owners.emplace_back(child, index);
        });
        if (!Succeeded(s)) {
            return s;
        }
        if (shapeOf == 0 && ids.size() > before) {
            shapeOf = children[i];
        }
    }
    if (ids.empty()) {
        return Status::Success;
    }
    SubkeyShape shape;
    s = ReadSubkeyShape(shapeOf, shape);
    if (!Succeeded(s)) {
        return s;
    }
    std::u16string name;
    int rc = SQLITE_DONE;
    if (!TableScanPays(static_cast<int64_t>(ids.size()), shape.firstKeyValues, shape.valueRows)) {
        SqliteStatement& statement = m_statements[kAllValues];
        for (size_t i = 0; i < ids.size() && rc == SQLITE_DONE; ++i) {
            SqliteStatement::Scope scope(statement);
            statement.Bind(1, ids[i]);
            while ((rc = statement.Step()) == SQLITE_ROW) {
                VisitValue(statement, 0, owners[i].second, name, *owners[i].first);
            }
        }
        return rc == SQLITE_DONE ? Status::Success : StatusFromSqlite(rc, m_db);
    }
    const SubkeyIndex grandchildren(ids);
    rc = PassOverValues(m_statements[kValuesInRange], grandchildren,
                        [&](const SqliteStatement& statement, uint32_t at) {
                            VisitValue(statement, 1, owners[at].second, name, *owners[at].first);
                        });
    return rc == SQLITE_DONE ? Status::Success : StatusFromSqlite(rc, m_db);
}

} // namespace platform
