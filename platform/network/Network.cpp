/*
 * Lists a network one level at a time: the provider, its workgroups, their computers. OpenEnum
 * reads the settings, has Children build the whole list below the parent from the network map, and
 * keeps it in the handle's State. EnumResource then hands that list out in batches, moving a
 * cursor forward, until CloseEnum or the destructor drops it. A record returned at one level can
 * be passed back as the parent of the next, since its display type and remote name select the
 * branch. Nothing here locks a handle, so calls on one must not overlap.
 */
#include "platform/network/Network.h"

#include "platform/common/Text.h"
#include "platform/remote/NetworkMap.h"
#include "platform/root/Root.h"
#include "platform/sync/Sync.h"

#include <charconv>

namespace platform {

namespace {

constexpr const char* kDefaultProvider = "Microsoft Windows Network";

struct EnumSettings {
    std::u16string provider;
    uint32_t delayMs = 0;
    std::string failLevel;
};

EnumSettings ReadSettings() {
    EnumSettings settings;
    settings.provider = FromUtf8(Root::Setting("network_provider", kDefaultProvider));
    const std::string delay = Root::Setting("network_delay_ms", "0");
    // Text that does not start with a digit, or a number too large for 32 bits, leaves the delay
    // at 0; "50ms" gives 50, as parsing stops at the first other character.
    std::from_chars(delay.data(), delay.data() + delay.size(), settings.delayMs);
    settings.failLevel = Root::Setting("network_fail_level", "");
    return settings;
}

// Two bytes per UTF-16 unit plus the terminating zero: "PC1" takes 2 * (3 + 1) = 8. An empty text
// counts as a null pointer and takes none.
uint32_t TextBytes(const std::u16string& text) {
    return text.empty() ? 0 : static_cast<uint32_t>(2 * (text.size() + 1));
}

NetResource Container(uint32_t displayType, std::u16string remoteName,
                      const std::u16string& provider) {
    NetResource resource;
    resource.displayType = displayType;
    resource.remoteName = std::move(remoteName);
    resource.provider = provider;
    return resource;
}

// The records below `parent`, or NotFound when the network has no such parent.
Status Children(const EnumSettings& settings, const NetResource* parent,
                std::vector<NetResource>& children, std::string& level) {
    const remote::NetworkMap map = remote::NetworkMap::LoadCurrent();
    children.clear();
    if (parent == nullptr) {
        level = "providers";
        NetResource provider =
            Container(ResourceDisplayTypeNetwork, settings.provider, settings.provider);
        children.push_back(std::move(provider));
        return Status::Success;
    }
    if (parent->displayType == ResourceDisplayTypeNetwork) {
        level = "workgroups";
        // Compared exactly, letter case included, unlike the workgroup names below.
        if (parent->remoteName != settings.provider) {
            return Status::NotFound;
        }
        for (const auto& workgroup : map.Workgroups()) {
            children.push_back(Container(ResourceDisplayTypeDomain, workgroup, settings.provider));
        }
        return Status::Success;
    }
    if (parent->displayType == ResourceDisplayTypeDomain) {
        level = "computers";
        // Keeps an unknown workgroup (NotFound) apart from a known one without computers, which
        // succeeds with an empty list.
        bool known = false;
        for (const auto& workgroup : map.Workgroups()) {
            known = known || EqualsNoCase(workgroup, parent->remoteName);
        }
        if (!known) {
            return Status::NotFound;
        }
        for (const auto& computer : map.ComputersOf(parent->remoteName)) {
            children.push_back(
                Container(ResourceDisplayTypeServer, u"\\\\" + computer.name, settings.provider));
        }
        return Status::Success;
    }
    if (parent->displayType == ResourceDisplayTypeServer) {
        level = "shares";
        return Status::Success; // no shares are served
    }
    return Status::NotFound;
}

} // namespace

// What an open handle owns. The records are copies, so a later change of the map or the settings
// does not reach an enumeration already open.
struct NetworkEnum::State {
    std::vector<NetResource> records; // taken when the enumeration was opened
    size_t next = 0;                  // the first record not yet returned
    uint32_t delayMs = 0;
};

// Defaulted here because the header only declares State, and unique_ptr needs the complete type to
// destroy it.
NetworkEnum::NetworkEnum() = default;
NetworkEnum::~NetworkEnum() = default;
NetworkEnum::NetworkEnum(NetworkEnum&&) noexcept = default;
NetworkEnum& NetworkEnum::operator=(NetworkEnum&&) noexcept = default;

bool NetworkEnum::IsOpen() const {
    return m_state != nullptr;
}

uint32_t NetResourceSize(const NetResource& resource) {
    return NetResourceFixedBytes + TextBytes(resource.localName) + TextBytes(resource.remoteName) +
           TextBytes(resource.comment) + TextBytes(resource.provider);
}

Status OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* parent,
                NetworkEnum& handle) {
    if (scope != ResourceScopeGlobalNet) {
        return Fail(scope == ResourceScopeConnected ? Status::NotSupported
                                                    : Status::InvalidParameter);
    }
    if ((usage & ~(ResourceUsageConnectable | ResourceUsageContainer)) != 0 || type > 2) {
        return Fail(Status::InvalidParameter);
    }
    const EnumSettings settings = ReadSettings();
    auto state = std::make_unique<NetworkEnum::State>();
    std::string level;
    const Status s = Children(settings, parent, state->records, level);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // Tested after the lookup, which sets the level, so an unknown parent still gives NotFound and
    // not Unreachable.
    if (!settings.failLevel.empty() && settings.failLevel == level) {
        return Fail(Status::Unreachable);
    }
    // Only containers are known here; asking for connectable resources
    // alone finds none.
    if (usage != 0 && (usage & ResourceUsageContainer) == 0) {
        state->records.clear();
    }
    state->delayMs = settings.delayMs;
    // The handle changes only on success: a failed call leaves an enumeration it already held
    // open, a successful one replaces it.
    handle.m_state = std::move(state);
    return Status::Success;
}

Status EnumResource(NetworkEnum& handle, uint32_t& count, uint32_t bufferSize,
                    std::vector<NetResource>& resources) {
    if (!handle.IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    if (count == 0) {
        return Fail(Status::InvalidParameter);
    }
    NetworkEnum::State& state = *handle.m_state;
    if (state.delayMs > 0) {
        // A slow network, for tests; a worker may be ended here.
        Sleep(state.delayMs);
    }
    // Checked before the buffer size, so an empty enumeration ends with NoMoreItems on the first
    // call, however small the buffer.
    if (state.next >= state.records.size()) {
        count = 0;
        return Fail(Status::NoMoreItems);
    }
    std::vector<NetResource> batch;
    // 64 bits wide, so that adding a record's size cannot wrap before the comparison with the
    // 32-bit buffer size.
    uint64_t used = 0;
    while (state.next < state.records.size() && batch.size() < count) {
        const uint32_t size = NetResourceSize(state.records[state.next]);
        // With the default provider name, "\\PC1" takes 32 + 12 + 52 = 96 bytes, so a 200-byte
        // buffer holds two such records and a third waits for the next call.
        if (used + size > bufferSize) {
            break;
        }
        used += size;
        batch.push_back(state.records[state.next]);
        ++state.next;
    }
    // Records remain and count is at least 1, so only the buffer was too small. The cursor has not
    // moved, and a retry with a larger buffer gets the same record.
    if (batch.empty()) {
        count = 0;
        return Fail(Status::MoreData);
    }
    count = static_cast<uint32_t>(batch.size());
    resources = std::move(batch);
    return Status::Success;
}

Status CloseEnum(NetworkEnum& handle) {
    if (!handle.IsOpen()) {
        return Fail(Status::InvalidHandle);
    }
    // An empty state is what IsOpen tests, so closing twice gives InvalidHandle.
    handle.m_state.reset();
    return Status::Success;
}

} // namespace platform
