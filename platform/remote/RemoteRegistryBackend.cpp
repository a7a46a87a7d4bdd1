#include "platform/remote/RemoteRegistryBackend.h"

#include "platform/remote/Computer.h"
#include "platform/remote/SessionPool.h"

#include "platform/common/Text.h"

#include <algorithm>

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
        // A far side that did not answer in time ended the session.
        return s == Status::Timeout ? s : Status::Unreachable;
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
        const RegValue* value = FindAsciiNamed(*node, upper);
        if (value == nullptr) {
            return FromCache(Status::NotFound);
        }
        type = value->type;
        data = value->data;
        return FromCache(Status::Success);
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

} // namespace platform::remote
