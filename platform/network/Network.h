#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Network resource enumeration, as the platform's network browser offers it:
// the providers of the whole network, each provider's workgroups and
// domains, each workgroup's computers. Everything comes from this computer's
// network map (<root>/netmap): one provider, "Microsoft Windows Network",
// whose containers are the map's workgroups, whose containers are their
// computers ("\\NAME").

constexpr uint32_t ResourceScopeConnected = 0x1;
constexpr uint32_t ResourceScopeGlobalNet = 0x2;
constexpr uint32_t ResourceTypeAny = 0x0;
constexpr uint32_t ResourceUsageConnectable = 0x1;
constexpr uint32_t ResourceUsageContainer = 0x2;
constexpr uint32_t ResourceDisplayTypeGeneric = 0x0;
constexpr uint32_t ResourceDisplayTypeDomain = 0x1;
constexpr uint32_t ResourceDisplayTypeServer = 0x2;
constexpr uint32_t ResourceDisplayTypeNetwork = 0x6;

// One resource. An empty text stands for the platform's null pointer.
struct NetResource {
    uint32_t scope = ResourceScopeGlobalNet;
    uint32_t type = ResourceTypeAny;
    uint32_t displayType = ResourceDisplayTypeGeneric;
    uint32_t usage = ResourceUsageContainer;
    std::u16string localName;
    std::u16string remoteName; // the provider's, workgroup's or "\\COMPUTER"
    std::u16string comment;
    std::u16string provider;
};

// What a record takes of the caller's buffer: the fixed part (four numbers
// and four text pointers, 32 bytes) and each non-empty text in UTF-16 with
// its terminating zero.
constexpr uint32_t NetResourceFixedBytes = 32;
uint32_t NetResourceSize(const NetResource& resource);

// An open enumeration; closed by its destructor or CloseEnum.
class NetworkEnum {
public:
    NetworkEnum();
    ~NetworkEnum();
    NetworkEnum(NetworkEnum&&) noexcept;
    NetworkEnum& operator=(NetworkEnum&&) noexcept;
    bool IsOpen() const;

    struct State;
    std::unique_ptr<State> m_state;
};

// Opens an enumeration of the containers below `parent` (nullptr: the top
// level, the providers). Scope must be ResourceScopeGlobalNet and usage ask
// for containers (else NotSupported; InvalidParameter for other bits).
// NotFound for a parent this network does not know; a computer has no
// containers, so its enumeration is empty. The map is read here: what the
// enumeration returns does not change while it is read.
//
// Settings of platform.conf for tests and odd networks:
//   network_provider=NAME      the provider's name (default "Microsoft Windows Network")
//   network_delay_ms=N         each EnumResource call takes N ms longer
//   network_fail_level=LEVEL   OpenEnum fails with Unreachable at that level:
//                              providers, workgroups or computers
Status OpenEnum(uint32_t scope, uint32_t type, uint32_t usage, const NetResource* parent,
                NetworkEnum& handle);

// The next records: at most `count` of them (0xFFFFFFFF: as many as there
// are) that fit `bufferSize` bytes together (NetResourceSize each). `count`
// receives the number returned. NoMoreItems after the last record; MoreData
// when not even the next one record fits (nothing is taken, `count` 0).
// InvalidHandle for an enumeration that is not open.
Status EnumResource(NetworkEnum& handle, uint32_t& count, uint32_t bufferSize,
                    std::vector<NetResource>& resources);

Status CloseEnum(NetworkEnum& handle);

} // namespace platform
