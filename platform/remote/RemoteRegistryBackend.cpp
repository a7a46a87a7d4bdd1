#include "platform/remote/RemoteRegistryBackend.h"

#include "platform/remote/SessionPool.h"

namespace platform::remote {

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

Status RemoteRegistryBackend::OpenKey(int64_t parent, const std::u16string& path, int64_t& key) {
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

Status RemoteRegistryBackend::CreateKey(int64_t parent, const std::u16string& path,
                                        const std::u16string& keyClass, int64_t& key,
                                        bool& created) {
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
    if (data.size() > MaxDataBytes) {
        return Status::InvalidParameter;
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
    Request request;
    request.kind = MessageKind::RegDeleteValue;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    Reply reply;
    return Call(request, reply);
}

Status RemoteRegistryBackend::DeleteKey(int64_t key, const std::u16string& name, bool tree) {
    Request request;
    request.kind = MessageKind::RegDeleteKey;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    request.flag = tree ? 1 : 0;
    Reply reply;
    return Call(request, reply);
}

} // namespace platform::remote
