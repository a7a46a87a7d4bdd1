/*
 * Puts the platform's network enumeration behind the NetworkBrowser interface. Open gets a handle
 * and wraps it in an object that reads batches from it and closes it when destroyed, so the caller
 * ends an enumeration by letting go of that object.
 */
#include "editor/PlatformNetworkBrowser.h"

namespace {

class PlatformEnumeration : public NetworkBrowser::Enumeration {
public:
    explicit PlatformEnumeration(platform::NetworkEnum handle) : m_handle(std::move(handle)) {}
    ~PlatformEnumeration() override { platform::CloseEnum(m_handle); }

    platform::Status Read(uint32_t count, uint32_t bufferBytes,
                          std::vector<platform::NetResource>& batch) override {
        // The entries are read into a vector of their own, so `batch` keeps its contents when the
        // call does not succeed.
        std::vector<platform::NetResource> read;
        const platform::Status s = platform::EnumResource(m_handle, count, bufferBytes, read);
        if (platform::Succeeded(s)) {
            batch = std::move(read);
        }
        return s;
    }

private:
    platform::NetworkEnum m_handle;
};

} // namespace

platform::Status PlatformNetworkBrowser::Open(uint32_t scope, uint32_t type, uint32_t usage,
                                              const platform::NetResource* parent,
                                              std::unique_ptr<Enumeration>& enumeration) {
    platform::NetworkEnum handle;
    const platform::Status s = platform::OpenEnum(scope, type, usage, parent, handle);
    // The handle is wrapped only after a successful open, so CloseEnum does not run for one that
    // failed, and `enumeration` is then left as it was.
    if (!platform::Succeeded(s)) {
        return s;
    }
    enumeration = std::make_unique<PlatformEnumeration>(std::move(handle));
    return platform::Status::Success;
}
