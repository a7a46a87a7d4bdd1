#pragma once

#include "platform/registry/RegistryBackend.h"
#include "platform/remote/RemoteSession.h"

#include <memory>

namespace platform::remote {

// Another computer's registry through its bridge session. Key ids are the
// bridge's handles, valid for that session only: once it has died every
// operation is Unreachable, and the next Connect makes a new session.
class RemoteRegistryBackend final : public RegistryBackend {
public:
    // HKEY_LOCAL_MACHINE of the computer: the bridge opens its registry as
    // the account it runs as (AccessDenied when the database refuses it).
    static Status Connect(const std::u16string& computer,
                          std::shared_ptr<RegistryBackend>& backend);

    explicit RemoteRegistryBackend(std::shared_ptr<RemoteSession> session)
        : m_session(std::move(session)) {}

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

private:
    Status Call(Request& request, Reply& reply);

    std::shared_ptr<RemoteSession> m_session;
};

} // namespace platform::remote
