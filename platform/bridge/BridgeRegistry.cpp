#include "platform/bridge/BridgeHandlers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform::bridge {

using remote::MessageKind;

namespace {

// The values of a key in creation order, read ahead for the client: all of
// them with their types and data when the key has at most maxItems of at
// most maxBytes (names at 2 bytes a code unit), else the names of the first
// ones. Returns the reply's flag.
uint32_t ReadValuesAhead(RegistryBackend& backend, int64_t key, uint32_t maxItems,
                         uint32_t maxBytes, std::vector<remote::WireValue>& values) {
    uint32_t cursorIndex = UINT32_MAX;
    int64_t cursorId = 0;
    size_t bytes = 0;
    for (uint32_t index = 0;; ++index) {
        std::u16string name;
        const Status s = backend.EnumValue(key, index, cursorIndex, cursorId, name);
        if (s == Status::NoMoreItems) {
            break;
        }
        // Checked after the enumeration, so a key with exactly maxItems values still reaches
        // NoMoreItems and counts as complete. With maxItems 2 and three values, the third call
        // finds two names stored and returns 0, leaving those two for the client.
        if (!Succeeded(s) || values.size() >= maxItems || bytes + 2 * name.size() > maxBytes) {
            return 0;
        }
        bytes += 2 * name.size();
        values.push_back({std::move(name), static_cast<uint64_t>(cursorId), 0, {}});
    }
    // Data is filled into a copy. If a value has gone or the data passes maxBytes, values still
    // holds the complete list of names without data, and the flag says just that. The names count
    // too: with maxBytes 100 and 20 bytes of names, 80 bytes of data still fit.
    std::vector<remote::WireValue> whole = values;
    for (remote::WireValue& value : whole) {
        ValueType type = ValueType::None;
        // A value that went meanwhile leaves the client to ask for each.
        if (!Succeeded(backend.QueryValue(key, value.name, type, value.data)) ||
            bytes + value.data.size() > maxBytes) {
            return remote::ReadValuesEnd;
        }
        value.type = static_cast<uint32_t>(type);
        bytes += value.data.size();
    }
    values = std::move(whole);
    return remote::ReadValuesWhole | remote::ReadValuesEnd;
}

// Whether one more item goes into a batch: at least one always does.
bool FitsInBatch(size_t items, size_t bytes, size_t itemBytes, const remote::Request& request) {
    // A maxItems of 0 is taken as 1, and the first item skips the byte limit, so a client with
    // small limits still moves forward. With maxBytes 10, a first item of 40 bytes goes in and the
    // second waits for the next request.
    return items < std::max<uint32_t>(request.maxItems, 1) &&
           (items == 0 || bytes + itemBytes <= request.maxBytes);
}

// RegEnumKey for request.index and on, as the client would ask for them one
// by one with the handle's cursor.
void EnumKeys(RegistryBackend& backend, int64_t key, const remote::Request& request,
              remote::Reply& reply) {
    uint32_t cursorIndex = request.cursorIndex;
    std::u16string cursorName = request.cursorName;
    size_t bytes = 0;
    // The index is 64 bits wide so that the loop can end after UINT32_MAX; a 32-bit one would wrap
    // to 0 and never stop.
    for (uint64_t index = request.index; index <= UINT32_MAX; ++index) {
        std::u16string name;
        const Status s =
            backend.EnumKey(key, static_cast<uint32_t>(index), cursorIndex, cursorName, name);
        if (!Succeeded(s)) {
            // An error is reported as the status only when nothing was gathered. Otherwise the
            // names found so far go out as a success, and the flag is 1 only if the list really
            // ended; after another error the client can ask again from there and meet it.
            if (reply.subkeys.empty()) {
                reply.status = s;
            } else {
                reply.flag = s == Status::NoMoreItems ? 1 : 0;
            }
            return;
        }
        const size_t itemBytes = 2 * (name.size() + cursorName.size());
        // An overlong name also ends the batch, so the names before it are still delivered.
        if (name.size() > remote::MaxTextUnits || cursorName.size() > remote::MaxTextUnits ||
            !FitsInBatch(reply.subkeys.size(), bytes, itemBytes, request)) {
            break;
        }
        bytes += itemBytes;
        // The cursor name is copied, not moved, because the next EnumKey call continues from it.
        // Sending it with each subkey lets the client resume after any of them.
        reply.subkeys.push_back({std::move(name), cursorName});
    }
    if (reply.subkeys.empty()) {
        reply.status = Status::InsufficientBuffer; // a name the protocol cannot carry
    }
}

// Works like EnumKeys, but the cursor is the value's creation order and goes out as the item's id.
// Type and data are left empty, since this request lists names only.
void EnumValues(RegistryBackend& backend, int64_t key, const remote::Request& request,
                remote::Reply& reply) {
    uint32_t cursorIndex = request.cursorIndex;
    auto cursorId = static_cast<int64_t>(request.cursorId);
    size_t bytes = 0;
    for (uint64_t index = request.index; index <= UINT32_MAX; ++index) {
        std::u16string name;
        const Status s =
            backend.EnumValue(key, static_cast<uint32_t>(index), cursorIndex, cursorId, name);
        if (!Succeeded(s)) {
            if (reply.values.empty()) {
                reply.status = s;
            } else {
                reply.flag = s == Status::NoMoreItems ? 1 : 0;
            }
            return;
        }
        if (name.size() > remote::MaxTextUnits ||
            !FitsInBatch(reply.values.size(), bytes, 2 * name.size(), request)) {
            break;
        }
        bytes += 2 * name.size();
        reply.values.push_back({std::move(name), static_cast<uint64_t>(cursorId), 0, {}});
    }
    // The first item passes FitsInBatch whatever its size, so an empty batch here means a name
    // beyond MaxTextUnits.
    if (reply.values.empty()) {
        reply.status = Status::InsufficientBuffer;
    }
}

// Whether a deletion that may find nothing (WriteIfPresent) has nothing to
// delete. Asked by a read first, since a failed write dooms the scope.
bool SkipsMissing(RegistryBackend& backend, int64_t key, const remote::WireWrite& write) {
    if ((write.flag & remote::WriteIfPresent) == 0) {
        return false;
    }
    if (write.op == static_cast<uint32_t>(remote::WriteOp::DeleteValue)) {
        std::u16string stored;
        return backend.QueryValueName(key, write.name, stored) == Status::NotFound;
    }
    int64_t found = 0;
    // The key is opened just to learn whether it exists, and closed again at once.
    const Status s = backend.OpenKey(key, write.name, found);
    if (Succeeded(s)) {
        backend.CloseKey(found);
    }
    // Only NotFound skips the deletion. After any other failure the deletion is still tried, so
    // that its own status reaches the client.
    return s == Status::NotFound;
}

// One write of a transaction; `made` holds the keys the transaction's
// writes before it made, and gets this one's (0: none).
Status ApplyWrite(BridgeKeys& keys, RegistryBackend& backend, const remote::WireWrite& write,
                  std::vector<int64_t>& made) {
    int64_t id = 0;
    Status s = Status::Success;
    if (write.ref == 0) {
        s = keys.Resolve(write.key, id);
    } else if (write.ref > made.size() || made[write.ref - 1] == 0) {
        s = Status::InvalidHandle; // not a key an earlier write made
    } else {
        id = made[write.ref - 1];
    }
    int64_t created = 0;
    if (Succeeded(s)) {
        switch (static_cast<remote::WriteOp>(write.op)) {
        case remote::WriteOp::CreateKey: {
            bool fresh = false;
            s = backend.CreateKey(id, write.path, write.name, created, fresh);
            break;
        }
        case remote::WriteOp::SetValue:
            s = backend.SetValue(id, write.name, static_cast<ValueType>(write.type), write.data);
            break;
        case remote::WriteOp::DeleteValue:
            if (!SkipsMissing(backend, id, write)) {
                s = backend.DeleteValue(id, write.name);
            }
            break;
        case remote::WriteOp::DeleteKey:
            if (!SkipsMissing(backend, id, write)) {
                s = backend.DeleteKey(id, write.name, (write.flag & remote::WriteWholeTree) != 0);
            }
            break;
        }
    }
    made.push_back(created);
    return s;
}

// The writes of a RegTransaction in one transaction of this registry. Keys
// the writes create are this request's own: they are closed when it ends.
void RunTransaction(BridgeKeys& keys, const remote::Request& request, remote::Reply& reply) {
    RegistryBackend& backend = *keys.Backend();
    std::vector<int64_t> made; // the key each write made (0: none)
    struct CloseMade {
        RegistryBackend& backend;
        std::vector<int64_t>& made;
        ~CloseMade() {
            for (int64_t key : made) {
                if (key != 0) {
                    backend.CloseKey(key);
                }
            }
        }
    } closing{backend, made};
    reply.status = backend.BeginTransaction();
    if (!Succeeded(reply.status)) {
        return;
    }
    for (const remote::WireWrite& write : request.writes) {
        const Status s = ApplyWrite(keys, backend, write, made);
        if (!Succeeded(s)) {
            backend.RollbackTransaction();
            reply.status = s;
            return;
        }
        ++reply.index;
    }
    reply.status = backend.CommitTransaction();
}

// One part of a transaction that spans requests: begun by its first part,
// kept open between them (BridgeKeys::Parts), committed by its last.
void RunTransactionPart(BridgeKeys& keys, const remote::Request& request, remote::Reply& reply) {
    BridgeKeys::PartTransaction& parts = keys.Parts();
    if ((request.flag & remote::PartAbandon) != 0 ||
        ((request.flag & remote::PartFirst) != 0 && parts.open)) {
        keys.AbandonParts();
    }
    if ((request.flag & remote::PartAbandon) != 0) {
        return;
    }
    RegistryBackend& backend = *keys.Backend();
    if ((request.flag & remote::PartFirst) != 0) {
        reply.status = backend.BeginTransaction();
        if (!Succeeded(reply.status)) {
            return;
        }
        parts.open = true;
        parts.began = std::chrono::steady_clock::now();
    } else if (!parts.open || keys.PartWaitMs() < 0) {
        // Never begun, or rolled back since: a later part alone would
        // write half of it.
        keys.AbandonParts();
        reply.status = Status::InvalidHandle;
        return;
    }
    parts.last = std::chrono::steady_clock::now();
    if (parts.made.size() + request.writes.size() > remote::MaxPartWrites) {
        keys.AbandonParts();
        reply.status = Status::AllottedSpaceExceeded;
        return;
    }
    for (const remote::WireWrite& write : request.writes) {
        const Status s = ApplyWrite(keys, backend, write, parts.made);
        if (!Succeeded(s)) {
            reply.index = static_cast<uint32_t>(parts.made.size() - 1);
            keys.AbandonParts();
            reply.status = s;
            return;
        }
    }
    reply.index = static_cast<uint32_t>(parts.made.size());
    if ((request.flag & remote::PartCommit) != 0) {
        std::vector<int64_t> made = std::move(parts.made);
        parts = BridgeKeys::PartTransaction();
        reply.status = backend.CommitTransaction();
        for (int64_t key : made) {
            if (key != 0) {
                backend.CloseKey(key);
            }
        }
    }
}

// The wire form of a bulk read's values, and the bytes they take; false when
// one of them is beyond what the protocol carries.
bool WireValues(std::vector<RegValue>& values, std::vector<remote::WireValue>& wire,
                size_t& bytes) {
    if (values.size() > remote::MaxListItems) {
        return false;
    }
    for (RegValue& value : values) {
        if (value.name.size() > remote::MaxTextUnits || value.data.size() > remote::MaxDataBytes) {
            return false;
        }
        // With the fields around them on the wire: a large scan would
        // otherwise outgrow the frame.
        bytes += 2 * value.name.size() + value.data.size() + 20;
        wire.push_back(
            {std::move(value.name), 0, static_cast<uint32_t>(value.type), std::move(value.data)});
    }
    return true;
}

void QueryValues(RegistryBackend& backend, int64_t key, remote::Reply& reply) {
    std::vector<RegValue> values;
    reply.status = backend.QueryValues(key, values);
    size_t bytes = 0;
    if (Succeeded(reply.status) &&
        (!WireValues(values, reply.values, bytes) || bytes > remote::BulkReplyBytes)) {
        // WireValues may have stopped halfway, so the partial list is dropped: the client gets all
        // the values or MoreData with none.
        reply.values.clear();
        reply.status = Status::MoreData;
    }
}

// The scan from the client's position on, as many keys as fit one reply. A
// scan of several replies reads the tree again for each, so each part is
// of its own moment.
void ScanTree(RegistryBackend& backend, int64_t key, const remote::Request& request,
              remote::Reply& reply) {
    std::vector<RegTreeKey> keys;
    if (request.flag != 0) {
        keys.push_back({u"", 0, {}});
        reply.status = backend.QueryValues(key, keys.back().values);
        if (!Succeeded(reply.status)) {
            return;
        }
    }
    reply.status =
        backend.ScanTree(key, request.level, request.size != 0 ? request.size : SIZE_MAX, keys);
    if (!Succeeded(reply.status)) {
        return;
    }
    size_t bytes = 0;
    reply.flag = 1;
    if (request.index < keys.size()) {
        reply.tree.reserve(std::min<size_t>(keys.size() - request.index, remote::MaxListItems));
    }
    for (size_t i = request.index; i < keys.size(); ++i) {
        remote::WireTreeKey wire{std::move(keys[i].path), keys[i].depth, {}};
        size_t keyBytes = 2 * wire.path.size() + 12;
        if (wire.path.size() > remote::MaxTextUnits ||
            !WireValues(keys[i].values, wire.values, keyBytes) ||
            (reply.tree.empty() && keyBytes > remote::BulkReplyBytes)) {
            reply.tree.clear();
            reply.flag = 0;
            reply.status = Status::MoreData;
            return;
        }
        if (bytes + keyBytes > remote::BulkReplyBytes ||
            reply.tree.size() >= remote::MaxListItems) {
            reply.flag = 0;
            return;
        }
        bytes += keyBytes;
        reply.tree.push_back(std::move(wire));
    }
}

} // namespace

void ServeRegistry(BridgeKeys& keys, const remote::Request& request, remote::Reply& reply) {
    if (request.kind == MessageKind::RegConnect) {
        reply.status = keys.Connect();
        return;
    }
    if (request.kind == MessageKind::RegCloseKey) {
        keys.Remove(request.key);
        return;
    }
    int64_t id = 0;
    reply.status = keys.Resolve(request.key, id);
    if (!Succeeded(reply.status)) {
        return;
    }
    if (request.kind == MessageKind::RegTransaction) {
        RunTransaction(keys, request, reply);
        return;
    }
    if (request.kind == MessageKind::RegTransactionPart) {
        RunTransactionPart(keys, request, reply);
        return;
    }
    // Cursor ids are creation orders, which the database keeps below 2^63.
    if ((request.kind == MessageKind::RegEnumValue || request.kind == MessageKind::RegEnumValues) &&
        request.cursorId > static_cast<uint64_t>(INT64_MAX)) {
        reply.status = Status::InvalidParameter;
        return;
    }
    RegistryBackend& backend = *keys.Backend();
    switch (request.kind) {
    case MessageKind::RegOpenKey: {
        int64_t opened = 0;
        reply.status = backend.OpenKey(id, request.path, opened);
        if (Succeeded(reply.status)) {
            reply.status = keys.Add(opened, reply.key);
        }
        break;
    }
    case MessageKind::RegOpenKeyRead: {
        int64_t opened = 0;
        reply.status = backend.OpenKey(id, request.path, opened);
        if (Succeeded(reply.status) && Succeeded(reply.status = keys.Add(opened, reply.key))) {
            reply.flag =
                ReadValuesAhead(backend, opened, request.maxItems, request.maxBytes, reply.values);
        }
        break;
    }
    case MessageKind::RegOpenKeys: {
        size_t readAhead = 0; // bytes of values read ahead so far
        for (const std::u16string& name : request.names) {
            remote::WireOpened opened;
            int64_t child = 0;
            opened.status = backend.OpenKey(id, name, child);
            if (Succeeded(opened.status) &&
                Succeeded(opened.status = keys.Add(child, opened.key))) {
                if (readAhead < remote::OpenReadAheadBytes) {
                    opened.flag = ReadValuesAhead(backend, child, request.maxItems,
                                                  request.maxBytes, opened.values);
                }
                for (const remote::WireValue& value : opened.values) {
                    readAhead += 2 * value.name.size() + value.data.size();
                }
            }
            reply.opened.push_back(std::move(opened));
        }
        break;
    }
    case MessageKind::RegEnumKeys:
        EnumKeys(backend, id, request, reply);
        break;
    case MessageKind::RegEnumValues:
        EnumValues(backend, id, request, reply);
        break;
    case MessageKind::RegQueryValues:
        QueryValues(backend, id, reply);
        break;
    case MessageKind::RegScanTree:
        ScanTree(backend, id, request, reply);
        break;
    case MessageKind::RegQueryValueName:
        reply.status = backend.QueryValueName(id, request.name, reply.name);
        if (reply.name.size() > remote::MaxTextUnits) {
            reply.name.clear();
            reply.status = Status::MoreData;
        }
        break;
    case MessageKind::RegCreateKey: {
        int64_t made = 0;
        bool created = false;
        reply.status = backend.CreateKey(id, request.path, request.keyClass, made, created);
        if (Succeeded(reply.status) && Succeeded(reply.status = keys.Add(made, reply.key))) {
            reply.flag = created ? 1 : 0;
        }
        break;
    }
    case MessageKind::RegEnumKey: {
        uint32_t cursorIndex = request.cursorIndex;
        std::u16string cursorName = request.cursorName;
        reply.status = backend.EnumKey(id, request.index, cursorIndex, cursorName, reply.name);
        reply.cursorIndex = cursorIndex;
        reply.cursorName = std::move(cursorName);
        break;
    }
    case MessageKind::RegEnumValue: {
        uint32_t cursorIndex = request.cursorIndex;
        auto cursorId = static_cast<int64_t>(request.cursorId);
        reply.status = backend.EnumValue(id, request.index, cursorIndex, cursorId, reply.name);
        reply.cursorIndex = cursorIndex;
        reply.cursorId = static_cast<uint64_t>(cursorId);
        break;
    }
    case MessageKind::RegQueryValue: {
        ValueType type = ValueType::None;
        reply.status = backend.QueryValue(id, request.name, type, reply.data);
        reply.type = static_cast<uint32_t>(type);
        if (reply.data.size() > remote::MaxDataBytes) {
            // Written by a program of that computer beyond what a reply carries.
            reply.data.clear();
            reply.status = Status::MoreData;
        }
        break;
    }
    case MessageKind::RegSetValue:
        reply.status =
            backend.SetValue(id, request.name, static_cast<ValueType>(request.type), request.data);
        break;
    case MessageKind::RegDeleteValue:
        reply.status = backend.DeleteValue(id, request.name);
        break;
    case MessageKind::RegDeleteKey:
        reply.status = backend.DeleteKey(id, request.name, request.flag != 0);
        break;
    default:
        reply.status = Status::NotSupported;
        break;
    }
}

} // namespace platform::bridge
