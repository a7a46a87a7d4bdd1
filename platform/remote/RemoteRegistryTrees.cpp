// Bulk reads of another computer's registry, and the keys that a subtree
// read whole answers for (RemoteTreeCache).
#include "platform/remote/RemoteRegistryBackend.h"

#include "platform/common/Text.h"

#include <iterator>
#include <thread>

namespace platform::remote {

namespace {

// Reads of values, names and subtrees are answered from a subtree in the session's cache when a
// current one holds the key; failing that they go to the far side, as one bulk request or as the
// base class's single calls. Cached answers leave through FromCache, which checks that the session
// still lives. Requests need a far handle, so Real first exchanges a virtual key's id for one,
// opening the key there if need be. ReadTree fills the cache: a lookup by QueryValueName sets it
// off, and the other reads then find the subtree too. Names and data are moved out of a reply,
// which is spent afterwards.
std::vector<RegValue> FromWire(std::vector<WireValue>& wire) {
    std::vector<RegValue> values;
    values.reserve(wire.size());
    for (WireValue& value : wire) {
        values.push_back(
            {std::move(value.name), static_cast<ValueType>(value.type), std::move(value.data)});
    }
    return values;
}

} // namespace

// False covers a bridge below version 3, where nothing is sent and status stays as it was, and an
// answer of NotSupported or MoreData. Any other failure, such as Unreachable, comes back as true
// with its status, so callers return it instead of repeating the read in single calls.
bool RemoteRegistryBackend::CallBulk(Request& request, Reply& reply, Status& status) {
    if (m_session->Version() < 3) {
        return false;
    }
    status = Call(request, reply);
    return status != Status::NotSupported && status != Status::MoreData;
}

Status RemoteRegistryBackend::QueryValues(int64_t key, std::vector<RegValue>& values) {
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    if (FromTree(key, tree, node)) {
        values = node->key.values;
        return FromCache(Status::Success);
    }
    // Real takes the id by value and writes the handle back into key, so from here on key is the
    // far handle, for the fallback below as well.
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    Request request;
    request.kind = MessageKind::RegQueryValues;
    request.key = static_cast<uint64_t>(key);
    Reply reply;
    Status s;
    if (!CallBulk(request, reply, s)) {
        return RegistryBackend::QueryValues(key, values);
    }
    if (Succeeded(s)) {
        values = FromWire(reply.values);
    }
    return s;
}

Status RemoteRegistryBackend::ScanTree(int64_t key, uint32_t maxDepth, size_t maxBytes,
                                       std::vector<RegTreeKey>& keys) {
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    std::u16string path;
    if (FromTree(key, tree, node) && PathOf(key, path)) {
        size_t bytesLeft = maxBytes;
        // Collected apart, so that a scan stopped by MoreData leaves the caller's keys as they
        // were.
        std::vector<RegTreeKey> found;
        const Status s = ScanNode(*tree, UpperCase(path), u"", 1, maxDepth, bytesLeft, found);
        if (Succeeded(s)) {
            std::move(found.begin(), found.end(), std::back_inserter(keys));
        }
        return FromCache(s);
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    std::vector<RegTreeKey> found;
    // Each round asks for the keys after those already received: if the first reply brought 300
    // keys and a zero flag, the next request has index 300. A nonzero flag ends the scan.
    for (;;) {
        Request request;
        request.kind = MessageKind::RegScanTree;
        request.key = static_cast<uint64_t>(key);
        request.level = maxDepth;
        request.index = static_cast<uint32_t>(found.size());
        Reply reply;
        Status s;
        // The base class starts the scan from the beginning. Keys from earlier replies are only in
        // found and are dropped with it, so none is handed over twice.
        if (!CallBulk(request, reply, s)) {
            return RegistryBackend::ScanTree(key, maxDepth, maxBytes, keys);
        }
        if (!Succeeded(s)) {
            return s;
        }
        for (WireTreeKey& wire : reply.tree) {
            found.push_back({std::move(wire.path), wire.depth, FromWire(wire.values)});
        }
        // A reply that neither ends the scan nor moves it on would repeat.
        if (reply.flag != 0 || reply.tree.empty()) {
            break;
        }
    }
    std::move(found.begin(), found.end(), std::back_inserter(keys));
    return Status::Success;
}

Status RemoteRegistryBackend::ScanTree(int64_t key, uint32_t maxDepth,
                                       const std::function<void(const RegTreeKey&)>& visit) {
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    std::u16string path;
    if (maxDepth != 1 || !FromTree(key, tree, node) || !PathOf(key, path)) {
        return RegistryBackend::ScanTree(key, maxDepth, visit);
    }
    // The subtree holds each key as its parent's scan hands it out.
    const std::u16string upper = UpperCase(path) + u'\\';
    // With the key at Software\Demo, its subkey Run is looked up as SOFTWARE\DEMO\RUN. The local
    // tree pointer keeps the nodes alive while visit uses them; a subkey without a node is passed
    // over.
    for (const std::u16string& name : node->subkeys) {
        const auto child = tree->nodes.find(upper + UpperCase(name));
        if (child != tree->nodes.end()) {
            visit(child->second.key);
        }
    }
    // The visits are done by now, so a caller may have seen keys and still get a failure.
    return FromCache(Status::Success);
}

Status RemoteRegistryBackend::QueryValueName(int64_t key, const std::u16string& name,
                                             std::u16string& stored) {
    // A program that looks names up one by one is reading a key through:
    // its subtree, read whole when small, answers this and what follows.
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    std::u16string upper;
    // FromTree is asked again after ReadTree because a subtree just kept may already be out of
    // date, for instance when a write was sent during the read. The far side is then asked for
    // this one name, as it is for a name that UpperAscii refuses.
    if (UpperAscii(name, upper) &&
        (FromTree(key, tree, node) || (ReadTree(key) && FromTree(key, tree, node)))) {
        const RegValue* value = FindAsciiNamed(*node, upper);
        if (value == nullptr) {
            return FromCache(Status::NotFound);
        }
        stored = value->name;
        return FromCache(Status::Success);
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    Request request;
    request.kind = MessageKind::RegQueryValueName;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    Reply reply;
    Status s;
    if (!CallBulk(request, reply, s)) {
        return RegistryBackend::QueryValueName(key, name, stored);
    }
    if (Succeeded(s)) {
        stored = std::move(reply.name);
    }
    return s;
}

bool RemoteRegistryBackend::UseTrees() const {
    return UseBatches() && m_session->Version() >= 3;
}

// Key 0 is the hive itself and has the empty path. This takes m_keysLock, so it must not be called
// with that lock held.
bool RemoteRegistryBackend::PathOf(int64_t key, std::u16string& path) {
    if (key == 0) {
        path.clear();
        return true;
    }
    std::lock_guard lock(m_keysLock);
    if (const auto found = m_virtual.find(key); found != m_virtual.end()) {
        path = found->second.path;
        return true;
    }
    if (const auto found = m_paths.find(key); found != m_paths.end()) {
        path = found->second;
        return true;
    }
    return false;
}

bool RemoteRegistryBackend::FromTree(int64_t key,
                                     std::shared_ptr<const RemoteTreeCache::Tree>& tree,
                                     const RemoteTreeCache::Node*& node) {
    std::u16string path;
    return UseTrees() && PathOf(key, path) &&
           m_session->Trees().Find(path, Now(), tree, node) == RemoteTreeCache::Answer::Found;
}

// Ids below FirstVirtualKey pass through unchanged, including 0 for the hive and the negative ids
// of a scope.
Status RemoteRegistryBackend::Real(int64_t key, int64_t& real) {
    if (key < FirstVirtualKey) {
        real = key;
        return Status::Success;
    }
    // Held across the round trip, so two threads using the same virtual key cannot both open it
    // and lose one of the handles.
    std::lock_guard lock(m_keysLock);
    const auto found = m_virtual.find(key);
    if (found == m_virtual.end()) {
        return Status::InvalidHandle;
    }
    // Zero means not opened yet. A failed open leaves it zero, so the next call tries again.
    if (found->second.real == 0) {
        Request request;
        request.kind = MessageKind::RegOpenKey;
        request.path = found->second.path;
        Reply reply;
        const Status s = Call(request, reply);
        if (!Succeeded(s)) {
            // Deleted since the subtree was read: as the key's handle would.
            return s == Status::NotFound ? Status::KeyDeleted : s;
        }
        found->second.real = static_cast<int64_t>(reply.key);
    }
    real = found->second.real;
    return Status::Success;
}

bool RemoteRegistryBackend::ReadTree(int64_t key) {
    std::u16string path;
    // Taken before the request goes out: a write sent while the far side is reading then makes the
    // copy count as out of date.
    const RemoteKeyCache::Stamp asked = Now();
    if (!UseTrees() || !PathOf(key, path) || m_session->Trees().IsTooLarge(path, asked)) {
        return false;
    }
    int64_t real = 0;
    if (!Succeeded(Real(key, real))) {
        return false;
    }
    Request request;
    request.kind = MessageKind::RegScanTree;
    request.key = static_cast<uint64_t>(real);
    // The depth is unlimited; TreeBytes bounds the reply instead.
    request.level = UINT32_MAX;
    request.flag = 1;
    request.size = TreeBytes;
    // An old copy of this subtree is let go on a thread of its own while the
    // far side reads the new one, not after it on the caller's time.
    std::thread release;
    if (auto stale = m_session->Trees().TakeStale(path, asked)) {
        release = std::thread([old = std::move(stale)]() mutable { old.reset(); });
    }
    Reply reply;
    const Status s = Call(request, reply);
    // Joined before either return below, since destroying a std::thread that is still joinable
    // ends the program.
    if (release.joinable()) {
        release.join();
    }
    // A zero flag means the subtree did not come whole. A failed call is noted in the same way, so
    // the lookups that follow do not each try the large read again.
    if (!Succeeded(s) || reply.flag == 0) {
        m_session->Trees().KeepTooLarge(path, asked);
        return false;
    }
    m_session->Trees().Keep(path, asked, std::move(reply.tree));
    return true;
}

// Walks depth first, each key ahead of its subkeys, with paths relative to the scanned key: "A" at
// depth 1, then "A\B" at depth 2. The one bytesLeft is shared by the whole recursion.
Status RemoteRegistryBackend::ScanNode(const RemoteTreeCache::Tree& tree,
                                       const std::u16string& upper, const std::u16string& prefix,
                                       uint32_t depth, uint32_t maxDepth, size_t& bytesLeft,
                                       std::vector<RegTreeKey>& keys) {
    const auto at = tree.nodes.find(upper);
    if (at == tree.nodes.end() || depth > maxDepth) {
        return Status::Success;
    }
    for (const std::u16string& name : at->second.subkeys) {
        const std::u16string childUpper = upper + u'\\' + UpperCase(name);
        const auto child = tree.nodes.find(childUpper);
        if (child == tree.nodes.end()) {
            continue;
        }
        RegTreeKey entry{prefix.empty() ? name : prefix + u'\\' + name, depth, {}};
        // Names count two bytes per UTF-16 unit: path "Run" with one value "Tool" of 10 data bytes
        // costs 6 + 8 + 10 = 24. A key that uses up the budget exactly still fits.
        size_t bytes = 2 * entry.path.size();
        entry.values = child->second.key.values;
        for (const RegValue& value : entry.values) {
            bytes += 2 * value.name.size() + value.data.size();
        }
        if (bytes > bytesLeft) {
            return Status::MoreData;
        }
        bytesLeft -= bytes;
        // Copied because the next line moves entry away, while the recursion still needs the path
        // as its prefix.
        const std::u16string path = entry.path;
        keys.push_back(std::move(entry));
        const Status s = ScanNode(tree, childUpper, path, depth + 1, maxDepth, bytesLeft, keys);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

} // namespace platform::remote
