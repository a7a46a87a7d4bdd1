#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The byte layout of identifiers and access-list entries, shared by the
// files of this facility and its tests. Not part of the layer's interface.

constexpr size_t SidHeaderSize = 8; // revision, count, 6-byte authority
constexpr uint8_t SidMaxSubAuthorities = 15;
constexpr uint8_t AccessAllowedAceType = 0;
constexpr uint8_t AccessDeniedAceType = 1;
constexpr uint8_t SystemAuditAceType = 2;
constexpr uint8_t InheritOnlyAce = 0x08;
constexpr uint8_t ValidInheritFlags =
    0x1F;                             // object, container, no-propagate, inherit-only, inherited
constexpr uint8_t MaxAclRevision = 4; // the directory-service revision
constexpr uint16_t SeSaclPresent = 0x0010;

// The header every access-list entry starts with.
struct AceHeader {
    uint8_t type;
    uint8_t flags;
    uint16_t size; // the whole entry: header, mask and identifier
};
static_assert(sizeof(AceHeader) == 4);

// The fixed part of an access-allowed or access-denied entry; the
// identifier's bytes follow the mask.
struct AccessAce {
    AceHeader header;
    uint32_t mask;
};
static_assert(sizeof(AccessAce) == 8);

// The length of the well-formed identifier at data, or 0 when the bytes there
// (at most `available` of them) are not one.
size_t SidLengthAt(const uint8_t* data, size_t available);

} // namespace platform
