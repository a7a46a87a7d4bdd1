#include "platform/bridge/BridgeHandlers.h"

namespace platform::bridge {

using remote::MessageKind;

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
    RegistryBackend& backend = *keys.Backend();
    switch (request.kind) {
    case MessageKind::RegOpenKey: {
        int64_t opened = 0;
        reply.status = backend.OpenKey(id, request.path, opened);
        if (Succeeded(reply.status)) {
            reply.key = keys.Add(opened);
        }
        break;
    }
    case MessageKind::RegCreateKey: {
        int64_t made = 0;
        bool created = false;
        reply.status = backend.CreateKey(id, request.path, request.keyClass, made, created);
        if (Succeeded(reply.status)) {
            reply.key = keys.Add(made);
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
