#include "platform/remote/RemoteRegistryBackend.h"

#include "platform/remote/Computer.h"
#include "platform/remote/SessionPool.h"

#include "platform/common/Text.h"

#include <algorithm>
#include <iterator>
#include <thread>

namespace platform::remote {

namespace {

// How many names an enumeration batch asks for at `index`: few for a walk
// that has just begun (it may stop soon), growing as it goes on.
uint32_t BatchItemsAt(uint32_t index) {
    return std::clamp<uint32_t>(index, 64, MaxBatchItems);
}

// How many subkeys to open ahead from the one at `index`: few at first (the
// caller may open only this one), more as the walk goes on.
uint32_t OpensAt(uint32_t index) {
    return std::clamp<uint32_t>(index + 8, 8, MaxOpenItems);
}

// A read-ahead that holds more than was asked for is dropped whole.
void DropWhatWasNotAsked(uint32_t& flag, std::vector<WireValue>& values) {
    size_t bytes = 0;
    for (const WireValue& value : values) {
        bytes += 2 * value.name.size() + value.data.size();
    }
    if (values.size() > RemoteRegistryBackend::ReadAheadValues ||
        bytes > RemoteRegistryBackend::ReadAheadBytes) {
        flag = 0;
        values.clear();
    }
}

std::vector<RegValue> FromWire(std::vector<WireValue>& wire) {
    std::vector<RegValue> values;
    values.reserve(wire.size());
    for (WireValue& value : wire) {
        values.push_back(
            {std::move(value.name), static_cast<ValueType>(value.type), std::move(value.data)});
    }
    return values;
}

Status OpenComputerRegistry(const std::u16string& computer,
                            std::shared_ptr<RegistryBackend>& backend) {
    return IsLocalComputer(computer) ? OpenLocalRegistry(backend)
                                     : RemoteRegistryBackend::Connect(computer, backend);
}

} // namespace

// Registers the opener before main. Every program linking the layer keeps this
// file through this symbol (see platform/CMakeLists.txt), as it did when the
// registry called the remote layer directly.
extern "C" const bool kvRemoteRegistryOpener =
    (SetComputerRegistryOpener(&OpenComputerRegistry), true);

Status RemoteRegistryBackend::Connect(const std::u16string& computer,
                                      std::shared_ptr<RegistryBackend>& backend) {
    std::shared_ptr<RemoteSession> session;
    Status s = SessionPool::Instance().Get(computer, session);
    if (!Succeeded(s)) {
        return s;
    }
    // The bridge keeps its registry open for the whole session, so only the
    // first connection of a session has to ask for it.
    if (!session->RegistryOpened()) {
        Request request;
        request.kind = MessageKind::RegConnect;
        Reply reply;
        s = CallRemote(computer, request, reply, &session);
        if (!Succeeded(s)) {
            return s;
        }
        session->SetRegistryOpened();
    }
    backend = std::make_shared<RemoteRegistryBackend>(std::move(session));
    return Status::Success;
}

Status RemoteRegistryBackend::Call(Request& request, Reply& reply) {
    const Status s = m_session->Call(request, reply);
    if (!m_session->IsAlive()) {
        SetLastRemoteError(m_session->DeathReason());
        return Status::Unreachable;
    }
    return s;
}

bool RemoteRegistryBackend::UseBatches() const {
    return m_cache.Enabled() && m_session->Version() >= 2 && !m_session->BatchesRefused();
}

RemoteKeyCache::Stamp RemoteRegistryBackend::Now() const {
    return {RemoteKeyCache::Now(), m_session->WriteGeneration()};
}

Status RemoteRegistryBackend::FromCache(Status status) {
    if (!m_session->IsAlive()) {
        SetLastRemoteError(m_session->DeathReason());
        return Status::Unreachable;
    }
    return status;
}

bool RemoteRegistryBackend::CallBatch(Request& request, Reply& reply, Status& status) {
    status = Call(request, reply);
    if (status == Status::NotSupported) {
        // A far side without the batched reads (or one that turned them
        // off): its single requests still answer everything.
        m_session->SetBatchesRefused();
        return false;
    }
    return true;
}

RemoteRegistryBackend::~RemoteRegistryBackend() {
    for (int64_t key : m_cache.TakeAllOpened()) {
        PostClose(key);
    }
}

void RemoteRegistryBackend::PostClose(int64_t key) {
    Request request;
    request.kind = MessageKind::RegCloseKey;
    request.key = static_cast<uint64_t>(key);
    m_session->Post(request);
}

// A path the far registry could open: no empty or over-long name in it.
bool IsPlainPath(const std::u16string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(path.find(u'\\', start), path.size());
        if ((end == start && !path.empty()) || end - start > 255) {
            return false;
        }
        if (end == path.size()) {
            return true;
        }
        start = end + 1;
    }
}

Status RemoteRegistryBackend::OpenKey(int64_t parent, const std::u16string& path, int64_t& key) {
    if (InOwnScope() && parent < 0) {
        return Status::InvalidHandle; // made by the scope, which has not been sent
    }
    std::u16string base;
    std::u16string full;
    const bool known = IsPlainPath(path) && PathOf(parent, base);
    if (known) {
        full = base.empty() ? path : path.empty() ? base : base + u'\\' + path;
    }
    if (known && UseTrees()) {
        std::shared_ptr<const RemoteTreeCache::Tree> tree;
        const RemoteTreeCache::Node* node = nullptr;
        switch (m_session->Trees().Find(full, Now(), tree, node)) {
        case RemoteTreeCache::Answer::Found: {
            std::lock_guard lock(m_keysLock);
            key = m_nextVirtual++;
            m_virtual[key] = {full, 0};
            return FromCache(Status::Success);
        }
        case RemoteTreeCache::Answer::Missing:
            return FromCache(Status::NotFound);
        case RemoteTreeCache::Answer::Unknown:
            break;
        }
    }
    int64_t realParent = 0;
    Status s = Real(parent, realParent);
    if (Succeeded(s)) {
        s = OpenReal(realParent, path, key);
    }
    if (Succeeded(s) && known) {
        std::lock_guard lock(m_keysLock);
        m_paths[key] = full;
    }
    return s;
}

Status RemoteRegistryBackend::OpenReal(int64_t parent, const std::u16string& path, int64_t& key) {
    if (UseBatches()) {
        const RemoteKeyCache::Stamp now = Now();
        for (int64_t stale : m_cache.TakeStaleOpened(now)) {
            PostClose(stale);
        }
        if (m_cache.ClaimOpened(parent, path, now, key)) {
            return FromCache(Status::Success);
        }
        Status s;
        if (OpenAhead(parent, path, now, key, s)) {
            return s;
        }
    }
    if (UseBatches()) {
        const RemoteKeyCache::Stamp now = Now();
        Request request;
        request.kind = MessageKind::RegOpenKeyRead;
        request.key = static_cast<uint64_t>(parent);
        request.path = path;
        request.maxItems = ReadAheadValues;
        request.maxBytes = ReadAheadBytes;
        Reply reply;
        Status s;
        if (CallBatch(request, reply, s)) {
            if (Succeeded(s)) {
                key = static_cast<int64_t>(reply.key);
                DropWhatWasNotAsked(reply.flag, reply.values);
                m_cache.KeepReadAhead(key, now, reply.flag, std::move(reply.values));
            }
            return s;
        }
    }
    Request request;
    request.kind = MessageKind::RegOpenKey;
    request.key = static_cast<uint64_t>(parent);
    request.path = path;
    Reply reply;
    const Status s = Call(request, reply);
    if (Succeeded(s)) {
        key = static_cast<int64_t>(reply.key);
    }
    return s;
}

bool RemoteRegistryBackend::OpenAhead(int64_t parent, const std::u16string& path,
                                      const RemoteKeyCache::Stamp& now, int64_t& key,
                                      Status& status) {
    // A walk that opens what it enumerates: the name and the ones after it
    // in the parent's batch are opened at once.
    uint32_t index = 0;
    std::vector<std::u16string> names;
    if (!m_cache.SubkeysFrom(parent, path, now, index, names)) {
        return false;
    }
    names.resize(std::min<size_t>(names.size(), OpensAt(index)));
    Request request;
    request.kind = MessageKind::RegOpenKeys;
    request.key = static_cast<uint64_t>(parent);
    request.names = std::move(names);
    request.maxItems = ReadAheadValues;
    request.maxBytes = ReadAheadBytes;
    Reply reply;
    if (!CallBatch(request, reply, status)) {
        return false;
    }
    if (!m_session->IsAlive()) {
        return true; // Unreachable, as any call now
    }
    if (!Succeeded(status) || reply.opened.size() != request.names.size()) {
        // A bad parent, or a far side that answered for other names: what it
        // opened is closed again, and the single open says what happens.
        for (const WireOpened& opened : reply.opened) {
            if (Succeeded(opened.status)) {
                PostClose(static_cast<int64_t>(opened.key));
            }
        }
        return false;
    }
    std::vector<RemoteKeyCache::Opened> ahead;
    for (size_t i = 0; i < reply.opened.size(); ++i) {
        WireOpened& opened = reply.opened[i];
        if (Succeeded(opened.status)) {
            DropWhatWasNotAsked(opened.flag, opened.values);
            ahead.push_back({request.names[i], static_cast<int64_t>(opened.key), opened.flag,
                             std::move(opened.values)});
        }
    }
    for (int64_t displaced : m_cache.KeepOpened(parent, now, std::move(ahead))) {
        PostClose(displaced);
    }
    // The first name could not be opened (gone meanwhile): the single open
    // says why.
    status = Status::Success;
    return m_cache.ClaimOpened(parent, path, now, key);
}

Status RemoteRegistryBackend::CreateKey(int64_t parent, const std::u16string& path,
                                        const std::u16string& keyClass, int64_t& key,
                                        bool& created) {
    if (const Status s = Real(parent, parent); !Succeeded(s)) {
        return s;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::CreateKey);
        write.path = path;
        write.name = keyClass;
        created = false; // known only once the scope has gone
        return Queue(parent, std::move(write), &key);
    }
    Request request;
    request.kind = MessageKind::RegCreateKey;
    request.key = static_cast<uint64_t>(parent);
    request.path = path;
    request.keyClass = keyClass;
    Reply reply;
    const Status s = Call(request, reply);
    if (Succeeded(s)) {
        key = static_cast<int64_t>(reply.key);
        created = reply.flag != 0;
    }
    return s;
}

void RemoteRegistryBackend::CloseKey(int64_t key) {
    if (key < 0) {
        return; // a key of a scope: the bridge closes it with the scope's request
    }
    {
        std::lock_guard lock(m_keysLock);
        m_paths.erase(key);
        const auto found = m_virtual.find(key);
        if (found != m_virtual.end()) {
            key = found->second.real;
            m_virtual.erase(found);
            if (key == 0) {
                return; // never opened on the far side
            }
        }
    }
    if (key != 0 && InOwnScope()) {
        // The scope's writes may name it: it closes once they have gone.
        std::lock_guard lock(m_scopeLock);
        m_closeAfterScope.push_back(key);
        return;
    }
    for (int64_t below : m_cache.Forget(key)) {
        PostClose(below);
    }
    if (key == 0) {
        return; // the hive stays open for the session
    }
    Request request;
    request.kind = MessageKind::RegCloseKey;
    request.key = static_cast<uint64_t>(key);
    m_session->Post(request);
}

Status RemoteRegistryBackend::EnumKey(int64_t key, uint32_t index, uint32_t& cursorIndex,
                                      std::u16string& cursorName, std::u16string& name) {
    if (InOwnScope() && key < 0) {
        return Status::InvalidHandle; // made by the scope, which has not been sent
    }
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    if (FromTree(key, tree, node)) {
        if (index >= node->subkeys.size()) {
            return FromCache(Status::NoMoreItems);
        }
        // No cursor: a later call on the far side counts from the start.
        name = node->subkeys[index];
        cursorIndex = UINT32_MAX;
        return FromCache(Status::Success);
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    Status answer;
    if (m_cache.EnumKey(key, index, Now(), cursorIndex, cursorName, name, answer)) {
        return FromCache(answer);
    }
    if (UseBatches()) {
        Request request;
        request.kind = MessageKind::RegEnumKeys;
        request.key = static_cast<uint64_t>(key);
        request.index = index;
        request.cursorIndex = cursorIndex;
        request.cursorName = cursorName;
        request.maxItems = BatchItemsAt(index);
        request.maxBytes = MaxBatchBytes;
        const RemoteKeyCache::Stamp asked = Now();
        Reply reply;
        // A batch that says it succeeded but holds nothing, or more than
        // was asked for, is not used.
        if (CallBatch(request, reply, answer) &&
            (!Succeeded(answer) ||
             (!reply.subkeys.empty() && reply.subkeys.size() <= request.maxItems))) {
            if (answer == Status::NoMoreItems) {
                m_cache.KeepSubkeys(key, asked, index, {}, true);
            }
            if (!Succeeded(answer)) {
                return answer;
            }
            name = reply.subkeys.front().name;
            cursorIndex = index;
            cursorName = reply.subkeys.front().cursorName;
            m_cache.KeepSubkeys(key, asked, index, std::move(reply.subkeys), reply.flag != 0);
            return answer;
        }
    }
    Request request;
    request.kind = MessageKind::RegEnumKey;
    request.key = static_cast<uint64_t>(key);
    request.index = index;
    request.cursorIndex = cursorIndex;
    request.cursorName = cursorName;
    Reply reply;
    const Status s = Call(request, reply);
    if (Succeeded(s)) {
        name = std::move(reply.name);
        cursorIndex = reply.cursorIndex;
        cursorName = std::move(reply.cursorName);
    }
    return s;
}

Status RemoteRegistryBackend::EnumValue(int64_t key, uint32_t index, uint32_t& cursorIndex,
                                        int64_t& cursorId, std::u16string& name) {
    if (InOwnScope() && key < 0) {
        return Status::InvalidHandle; // made by the scope, which has not been sent
    }
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    if (FromTree(key, tree, node)) {
        if (index >= node->key.values.size()) {
            return FromCache(Status::NoMoreItems);
        }
        name = node->key.values[index].name;
        cursorIndex = UINT32_MAX;
        return FromCache(Status::Success);
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    Status answer;
    if (m_cache.EnumValue(key, index, Now(), cursorIndex, cursorId, name, answer)) {
        return FromCache(answer);
    }
    if (UseBatches()) {
        Request request;
        request.kind = MessageKind::RegEnumValues;
        request.key = static_cast<uint64_t>(key);
        request.index = index;
        request.cursorIndex = cursorIndex;
        request.cursorId = static_cast<uint64_t>(cursorId);
        request.maxItems = BatchItemsAt(index);
        request.maxBytes = MaxBatchBytes;
        const RemoteKeyCache::Stamp asked = Now();
        Reply reply;
        if (CallBatch(request, reply, answer) &&
            (!Succeeded(answer) ||
             (!reply.values.empty() && reply.values.size() <= request.maxItems))) {
            if (answer == Status::NoMoreItems) {
                m_cache.KeepValueNames(key, asked, index, {}, true);
            }
            if (!Succeeded(answer)) {
                return answer;
            }
            name = reply.values.front().name;
            cursorIndex = index;
            cursorId = static_cast<int64_t>(reply.values.front().id);
            m_cache.KeepValueNames(key, asked, index, std::move(reply.values), reply.flag != 0);
            return answer;
        }
    }
    Request request;
    request.kind = MessageKind::RegEnumValue;
    request.key = static_cast<uint64_t>(key);
    request.index = index;
    request.cursorIndex = cursorIndex;
    request.cursorId = static_cast<uint64_t>(cursorId);
    Reply reply;
    const Status s = Call(request, reply);
    if (Succeeded(s)) {
        name = std::move(reply.name);
        cursorIndex = reply.cursorIndex;
        cursorId = static_cast<int64_t>(reply.cursorId);
    }
    return s;
}

Status RemoteRegistryBackend::QueryValue(int64_t key, const std::u16string& name, ValueType& type,
                                         std::vector<uint8_t>& data) {
    if (InOwnScope() && key < 0) {
        return Status::InvalidHandle; // made by the scope, which has not been sent
    }
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    std::u16string upper;
    if (UpperAscii(name, upper) && FromTree(key, tree, node)) {
        for (const RegValue& value : node->key.values) {
            if (IsAsciiNamed(value.name, upper)) {
                type = value.type;
                data = value.data;
                return FromCache(Status::Success);
            }
        }
        return FromCache(Status::NotFound);
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    Status answer;
    if (m_cache.QueryValue(key, name, Now(), type, data, answer)) {
        return FromCache(answer);
    }
    Request request;
    request.kind = MessageKind::RegQueryValue;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    Reply reply;
    const Status s = Call(request, reply);
    if (Succeeded(s)) {
        type = static_cast<ValueType>(reply.type);
        data = std::move(reply.data);
    }
    return s;
}

Status RemoteRegistryBackend::SetValue(int64_t key, const std::u16string& name, ValueType type,
                                       const std::vector<uint8_t>& data) {
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    if (data.size() > MaxDataBytes) {
        return Status::InvalidParameter;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::SetValue);
        write.name = name;
        write.type = static_cast<uint32_t>(type);
        write.data = data;
        return Queue(key, std::move(write));
    }
    Request request;
    request.kind = MessageKind::RegSetValue;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    request.type = static_cast<uint32_t>(type);
    request.data = data;
    Reply reply;
    return Call(request, reply);
}

Status RemoteRegistryBackend::DeleteValue(int64_t key, const std::u16string& name) {
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::DeleteValue);
        write.name = name;
        return Queue(key, std::move(write));
    }
    Request request;
    request.kind = MessageKind::RegDeleteValue;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    Reply reply;
    return Call(request, reply);
}

Status RemoteRegistryBackend::DeleteKey(int64_t key, const std::u16string& name, bool tree) {
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::DeleteKey);
        write.name = name;
        write.flag = tree ? 1 : 0;
        return Queue(key, std::move(write));
    }
    Request request;
    request.kind = MessageKind::RegDeleteKey;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    request.flag = tree ? 1 : 0;
    Reply reply;
    return Call(request, reply);
}

bool RemoteRegistryBackend::InOwnScope() {
    std::unique_lock lock(m_scopeLock);
    m_scopeEnded.wait(lock,
                      [this] { return !m_scope || m_scopeOwner == std::this_thread::get_id(); });
    return m_scope;
}

Status RemoteRegistryBackend::Queue(int64_t key, WireWrite write, int64_t* made) {
    std::lock_guard lock(m_scopeLock);
    if (!Succeeded(m_scopeFailure)) {
        return m_scopeFailure;
    }
    if (m_writes.size() >= MaxTransactionWrites) {
        m_scopeFailure = Status::InvalidParameter;
        return m_scopeFailure;
    }
    if (key < 0) {
        write.ref = static_cast<uint32_t>(-key);
    } else {
        write.key = static_cast<uint64_t>(key);
    }
    m_writes.push_back(std::move(write));
    if (made != nullptr) {
        *made = -static_cast<int64_t>(m_writes.size());
    }
    return Status::Success;
}

Status RemoteRegistryBackend::BeginTransaction() {
    if (m_session->Version() < KindVersion(MessageKind::RegTransaction)) {
        return Status::NotSupported;
    }
    std::unique_lock lock(m_scopeLock);
    m_scopeEnded.wait(lock,
                      [this] { return !m_scope || m_scopeOwner == std::this_thread::get_id(); });
    if (m_scope) {
        m_scopeFailure = Status::InvalidParameter; // nested: the outer scope rolls back
        return Status::InvalidParameter;
    }
    m_scope = true;
    m_scopeOwner = std::this_thread::get_id();
    m_scopeFailure = Status::Success;
    m_writes.clear();
    return Status::Success;
}

Status RemoteRegistryBackend::CommitTransaction() {
    Request request;
    {
        std::lock_guard lock(m_scopeLock);
        if (!m_scope || m_scopeOwner != std::this_thread::get_id()) {
            return Status::InvalidHandle;
        }
        if (!Succeeded(m_scopeFailure)) {
            const Status failure = m_scopeFailure;
            EndScope();
            return failure;
        }
        request.kind = MessageKind::RegTransaction;
        request.writes = std::move(m_writes);
    }
    Reply reply;
    Status s = request.writes.empty() ? Status::Success : Call(request, reply);
    if (s == Status::NotSupported) {
        // A bridge that has turned the kind off still takes the writes one
        // by one, as every bridge did before scopes.
        s = WriteOneByOne(request.writes);
    }
    std::lock_guard lock(m_scopeLock);
    EndScope();
    return s;
}

Status RemoteRegistryBackend::WriteOneByOne(const std::vector<WireWrite>& writes) {
    std::vector<int64_t> made;
    struct CloseMade {
        RemoteRegistryBackend& backend;
        std::vector<int64_t>& made;
        ~CloseMade() {
            for (int64_t key : made) {
                if (key > 0) {
                    backend.PostClose(key);
                }
            }
        }
    } closing{*this, made};
    for (const WireWrite& write : writes) {
        if (write.ref != 0 && (write.ref > made.size() || made[write.ref - 1] <= 0)) {
            return Status::InvalidHandle; // never the hive in its place
        }
        Request request;
        request.key = write.ref == 0 ? write.key : static_cast<uint64_t>(made[write.ref - 1]);
        request.name = write.name;
        switch (static_cast<WriteOp>(write.op)) {
        case WriteOp::CreateKey:
            request.kind = MessageKind::RegCreateKey;
            request.path = write.path;
            request.keyClass = write.name;
            break;
        case WriteOp::SetValue:
            request.kind = MessageKind::RegSetValue;
            request.type = write.type;
            request.data = write.data;
            break;
        case WriteOp::DeleteValue:
            request.kind = MessageKind::RegDeleteValue;
            break;
        case WriteOp::DeleteKey:
            request.kind = MessageKind::RegDeleteKey;
            request.flag = write.flag & WriteWholeTree;
            break;
        }
        Reply reply;
        const Status s = Call(request, reply);
        made.push_back(Succeeded(s) && request.kind == MessageKind::RegCreateKey
                           ? static_cast<int64_t>(reply.key)
                           : 0);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

namespace {

// The writes of an import's sections, on the key `key`, as the local
// registry's Apply makes them: a section's key and the keys on its path are
// created, then its values set or deleted; deleting what is not there is no
// failure.
std::vector<WireWrite> SectionWrites(int64_t key, const std::vector<RegSectionEdit>& sections) {
    std::vector<WireWrite> writes;
    for (const RegSectionEdit& section : sections) {
        WireWrite onKey;
        onKey.key = static_cast<uint64_t>(key);
        if (section.remove) {
            onKey.op = static_cast<uint32_t>(WriteOp::DeleteKey);
            onKey.name = section.path;
            onKey.flag = WriteWholeTree | WriteIfPresent;
            writes.push_back(std::move(onKey));
            continue;
        }
        if (!section.path.empty()) {
            onKey.op = static_cast<uint32_t>(WriteOp::CreateKey);
            onKey.path = section.path;
            onKey.name = u"REG_SZ"; // the class text the local import gives
            writes.push_back(std::move(onKey));
            onKey = {};
            onKey.ref = static_cast<uint32_t>(writes.size());
        }
        for (const RegSectionEdit::Value& value : section.values) {
            WireWrite write = onKey;
            write.name = value.name;
            if (value.remove) {
                write.op = static_cast<uint32_t>(WriteOp::DeleteValue);
                write.flag = WriteIfPresent;
            } else {
                write.op = static_cast<uint32_t>(WriteOp::SetValue);
                write.type = static_cast<uint32_t>(value.type);
                write.data = value.data;
            }
            writes.push_back(std::move(write));
        }
    }
    return writes;
}

} // namespace

Status RemoteRegistryBackend::Apply(int64_t key, const std::vector<RegSectionEdit>& sections) {
    constexpr uint32_t kIfPresentVersion = 4; // WriteIfPresent
    if (m_session->Version() <
        std::max(KindVersion(MessageKind::RegTransaction), kIfPresentVersion)) {
        return Status::NotSupported;
    }
    if (InOwnScope()) {
        return Status::InvalidParameter; // an import is a transaction of its own
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    Request request;
    request.kind = MessageKind::RegTransaction;
    request.writes = SectionWrites(key, sections);
    if (request.writes.empty()) {
        return Status::Success;
    }
    if (request.writes.size() > MaxTransactionWrites ||
        EncodeRequest(request).size() > MaxFrameBytes) {
        return Status::MoreData;
    }
    Reply reply;
    return Call(request, reply);
}

void RemoteRegistryBackend::RollbackTransaction() {
    std::lock_guard lock(m_scopeLock);
    if (m_scope && m_scopeOwner == std::this_thread::get_id()) {
        EndScope();
    }
}

void RemoteRegistryBackend::EndScope() {
    for (int64_t key : m_closeAfterScope) {
        for (int64_t below : m_cache.Forget(key)) {
            PostClose(below);
        }
        PostClose(key);
    }
    m_closeAfterScope.clear();
    m_scope = false;
    m_scopeOwner = std::thread::id();
    m_scopeFailure = Status::Success;
    m_writes.clear();
    m_scopeEnded.notify_all();
}

} // namespace platform::remote

namespace platform::remote {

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
    for (;;) {
        Request request;
        request.kind = MessageKind::RegScanTree;
        request.key = static_cast<uint64_t>(key);
        request.level = maxDepth;
        request.index = static_cast<uint32_t>(found.size());
        Reply reply;
        Status s;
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
    for (const std::u16string& name : node->subkeys) {
        const auto child = tree->nodes.find(upper + UpperCase(name));
        if (child != tree->nodes.end()) {
            visit(child->second.key);
        }
    }
    return FromCache(Status::Success);
}

Status RemoteRegistryBackend::QueryValueName(int64_t key, const std::u16string& name,
                                             std::u16string& stored) {
    // A program that looks names up one by one is reading a key through:
    // its subtree, read whole when small, answers this and what follows.
    std::shared_ptr<const RemoteTreeCache::Tree> tree;
    const RemoteTreeCache::Node* node = nullptr;
    std::u16string upper;
    if (UpperAscii(name, upper) &&
        (FromTree(key, tree, node) || (ReadTree(key) && FromTree(key, tree, node)))) {
        for (const RegValue& value : node->key.values) {
            if (IsAsciiNamed(value.name, upper)) {
                stored = value.name;
                return FromCache(Status::Success);
            }
        }
        return FromCache(Status::NotFound);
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

} // namespace platform::remote

namespace platform::remote {

bool RemoteRegistryBackend::UseTrees() const {
    return UseBatches() && m_session->Version() >= 3;
}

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

Status RemoteRegistryBackend::Real(int64_t key, int64_t& real) {
    if (key < FirstVirtualKey) {
        real = key;
        return Status::Success;
    }
    std::lock_guard lock(m_keysLock);
    const auto found = m_virtual.find(key);
    if (found == m_virtual.end()) {
        return Status::InvalidHandle;
    }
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
    if (release.joinable()) {
        release.join();
    }
    if (!Succeeded(s) || reply.flag == 0) {
        m_session->Trees().KeepTooLarge(path, asked);
        return false;
    }
    m_session->Trees().Keep(path, asked, std::move(reply.tree));
    return true;
}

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
        size_t bytes = 2 * entry.path.size();
        entry.values = child->second.key.values;
        for (const RegValue& value : entry.values) {
            bytes += 2 * value.name.size() + value.data.size();
        }
        if (bytes > bytesLeft) {
            return Status::MoreData;
        }
        bytesLeft -= bytes;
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
