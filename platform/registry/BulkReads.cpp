// The bulk reads and writes of a key: RegistryKey's entry points, and the
// form of the reads made of single calls that a backend without bulk reads
// gets.
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryBackend.h"

#include "platform/common/Text.h"

#include <cstdint>

namespace platform {

// The backend fills a local vector that is moved out on success, so a read that fails halfway
// leaves the caller's list as it was.
Status RegistryKey::QueryValues(std::vector<RegValue>& values) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    std::vector<RegValue> found;
    const Status s = m_backend->QueryValues(m_id, found);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    values = std::move(found);
    return Status::Success;
}

Status RegistryKey::ScanTree(uint32_t maxDepth, std::vector<RegTreeKey>& keys) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    std::vector<RegTreeKey> found;
    // SIZE_MAX lifts the byte budget, so the default scan does not end with MoreData here.
    const Status s = m_backend->ScanTree(m_id, maxDepth, SIZE_MAX, found);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    keys = std::move(found);
    return Status::Success;
}

Status RegistryKey::ScanTree(uint32_t maxDepth,
                             const std::function<void(const RegTreeKey&)>& visit) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    // Nothing is buffered at this level, so whether `visit` has seen some keys before a failure
    // depends on the backend; the default form visits none in that case.
    const Status s = m_backend->ScanTree(m_id, maxDepth, visit);
    return Succeeded(s) ? s : Fail(s);
}

Status RegistryKey::ScanSubkeys(RegSubkeyVisitor& visitor) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    const Status s = m_backend->ScanSubkeys(m_id, visitor);
    return Succeeded(s) ? s : Fail(s);
}

Status RegistryKey::ScanGrandchildren(RegGrandchildVisitor& visitor) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    const Status s = m_backend->ScanGrandchildren(m_id, visitor);
    return Succeeded(s) ? s : Fail(s);
}

Status RegistryKey::QueryValueName(const std::u16string& name, std::u16string& stored) const {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    std::u16string found;
    const Status s = m_backend->QueryValueName(m_id, name, found);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    stored = std::move(found);
    return Status::Success;
}

Status RegistryKey::Apply(const std::vector<RegSectionEdit>& sections) {
    if (!IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    const Status s = m_backend->Apply(m_id, sections);
    return Succeeded(s) ? s : Fail(s);
}

// Unlike the reads, edits have no fallback made of single calls: a backend that does not override
// this refuses them and changes nothing.
Status RegistryBackend::Apply(int64_t, const std::vector<RegSectionEdit>&) {
    return Status::NotSupported;
}

// Walks the indexes from 0 until EnumValue reports NoMoreItems, which is the normal end. On a
// failure the values read so far stay in `values`, so callers that need all or nothing pass a list
// of their own.
Status RegistryBackend::QueryValues(int64_t key, std::vector<RegValue>& values) {
    // The cursor pair lives outside the loop because EnumValue gets the same two variables on each
    // step.
    uint32_t cursorIndex = UINT32_MAX;
    int64_t cursorId = 0;
    for (uint32_t index = 0;; ++index) {
        RegValue value;
        Status s = EnumValue(key, index, cursorIndex, cursorId, value.name);
        if (s == Status::NoMoreItems) {
            return Status::Success;
        }
        // QueryValue runs only when the name was read, so `s` holds the status of whichever call
        // failed first.
        if (!Succeeded(s) || !Succeeded(s = QueryValue(key, value.name, value.type, value.data))) {
            return s;
        }
        values.push_back(std::move(value));
    }
}

namespace {

// Takes what a key of a scan holds from what a bounded scan may still read;
// false when that is not enough.
bool Spend(size_t& bytesLeft, const RegTreeKey& key) {
    // Text counts two bytes per UTF-16 unit: a path of 3 units and one value with a 2-unit name
    // and 4 data bytes cost 6 + 4 + 4 = 14.
    size_t bytes = 2 * key.path.size();
    for (const RegValue& value : key.values) {
        bytes += 2 * value.name.size() + value.data.size();
    }
    // An exact fit still passes, and a refusal leaves the budget untouched.
    if (bytes > bytesLeft) {
        return false;
    }
    bytesLeft -= bytes;
    return true;
}

// Appends the subtree below `key` (opened by the caller) in pre-order.
Status ScanBelow(RegistryBackend& backend, int64_t key, const std::u16string& prefix,
                 uint32_t depth, uint32_t maxDepth, size_t& bytesLeft,
                 std::vector<RegTreeKey>& keys) {
    uint32_t cursorIndex = UINT32_MAX;
    std::u16string cursorName;
    for (uint32_t index = 0;; ++index) {
        std::u16string name;
        Status s = backend.EnumKey(key, index, cursorIndex, cursorName, name);
        if (s == Status::NoMoreItems) {
            return Status::Success;
        }
        int64_t child = 0;
        if (!Succeeded(s) || !Succeeded(s = backend.OpenKey(key, name, child))) {
            return s;
        }
        RegTreeKey entry;
        // Paths are relative to the scanned key: a direct child is `A`, its child `A\B`, with no
        // leading backslash.
        entry.path = prefix.empty() ? name : prefix + u'\\' + name;
        entry.depth = depth;
        s = backend.QueryValues(child, entry.values);
        // Copied before the entry is moved into `keys`. A reference into `keys` would not do as
        // the prefix either, since the recursion grows that vector.
        const std::u16string path = entry.path;
        // Charged before the key is stored, so the key that breaks the budget is not in the
        // result, and MoreData then ends the scan at all levels above.
        if (Succeeded(s) && !Spend(bytesLeft, entry)) {
            s = Status::MoreData;
        }
        if (Succeeded(s)) {
            // Storing the parent before descending is what makes the order pre-order.
            keys.push_back(std::move(entry));
            if (depth < maxDepth) {
                s = ScanBelow(backend, child, path, depth + 1, maxDepth, bytesLeft, keys);
            }
        }
        // Reached on success and failure alike once the child is open, so an error deep in the
        // tree still closes the handle held at each level.
        backend.CloseKey(child);
        if (!Succeeded(s)) {
            return s;
        }
    }
}

} // namespace

Status RegistryBackend::ScanTree(int64_t key, uint32_t maxDepth, size_t maxBytes,
                                 std::vector<RegTreeKey>& keys) {
    size_t bytesLeft = maxBytes;
    // Depth 0 reads nothing and succeeds, 1 gives the direct subkeys. The budget is shared by the
    // whole recursion, not renewed per level.
    return maxDepth == 0 ? Status::Success
                         : ScanBelow(*this, key, u"", 1, maxDepth, bytesLeft, keys);
}

Status RegistryBackend::ScanTree(int64_t key, uint32_t maxDepth,
                                 const std::function<void(const RegTreeKey&)>& visit) {
    std::vector<RegTreeKey> keys;
    // The whole tree is collected first, at the cost of memory, so the visitor sees either a
    // complete scan or nothing.
    const Status s = ScanTree(key, maxDepth, SIZE_MAX, keys);
    if (Succeeded(s)) {
        for (const RegTreeKey& found : keys) {
            visit(found);
        }
    }
    return s;
}

Status RegistryBackend::ScanSubkeys(int64_t key, RegSubkeyVisitor& visitor) {
    uint32_t index = 0;
    // With a depth of 1 each path is the bare subkey name, and `index` numbers the subkeys from 0
    // in scan order.
    return ScanTree(key, 1, [&](const RegTreeKey& found) {
        visitor.Key(index, found.path);
        for (const RegValue& value : found.values) {
            // The data pointer borrows from the scanned key, so a visitor must copy the bytes it
            // wants to keep.
            visitor.Value(index, {value.name, value.type, value.data.data(), value.data.size()});
        }
        ++index;
    });
}

// Searches the values one by one and returns the name as stored: asking for `PATH` finds `Path`
// and hands back `Path`. The end of the list means NotFound.
Status RegistryBackend::QueryValueName(int64_t key, const std::u16string& name,
                                       std::u16string& stored) {
    uint32_t cursorIndex = UINT32_MAX;
    int64_t cursorId = 0;
    for (uint32_t index = 0;; ++index) {
        std::u16string found;
        const Status s = EnumValue(key, index, cursorIndex, cursorId, found);
        if (s == Status::NoMoreItems) {
            return Status::NotFound;
        }
        if (!Succeeded(s)) {
            return s;
        }
        if (EqualsNoCase(found, name)) {
            stored = std::move(found);
            return Status::Success;
        }
    }
}

} // namespace platform
