#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Security identifiers, access lists and descriptors with the platform's
// layout and validity rules. A passwd account's identifier is S-1-22-1-<uid>;
// root is the local system account S-1-5-18; the Administrators alias is
// S-1-5-32-544.

constexpr uint8_t SidRevision = 1;
constexpr uint8_t AclRevision = 2;
constexpr uint8_t SecurityDescriptorRevision = 1;
constexpr uint32_t GenericRead = 0x80000000;
constexpr uint32_t GenericWrite = 0x40000000;
constexpr uint32_t GenericExecute = 0x20000000;
constexpr uint32_t GenericAll = 0x10000000;
constexpr uint16_t SeDaclPresent = 0x0004;
constexpr uint16_t SeDaclDefaulted = 0x0008;
constexpr uint16_t SeSelfRelative = 0x8000;

// The access list header; its entries follow it in the same buffer.
struct Acl {
    uint8_t revision;
    uint8_t sbz1;
    uint16_t size; // bytes of the whole buffer the list may use
    uint16_t aceCount;
    uint16_t sbz2;
};
static_assert(sizeof(Acl) == 8);

// The absolute form: the owner, group and lists are pointers.
struct SecurityDescriptor {
    uint8_t revision;
    uint8_t sbz1;
    uint16_t control;
    void* owner;
    void* group;
    Acl* sacl;
    Acl* dacl;
};

struct SecurityAttributes {
    uint32_t length;                        // 12, the platform's size
    SecurityDescriptor* securityDescriptor; // none: the default
    int32_t inheritHandle;
};

using Sid = std::vector<uint8_t>;

Status InitializeSecurityDescriptor(SecurityDescriptor& sd, uint32_t revision);
Status InitializeAcl(Acl* acl, uint32_t size, uint32_t revision);
// AllottedSpaceExceeded when the entry does not fit the list's size;
// InvalidAcl for a list that is not valid, InvalidSid for a bad identifier.
Status AddAccessAllowedAce(Acl* acl, uint32_t revision, uint32_t accessMask, const Sid& sid);
// The same with the entry's inheritance flags (0x01 to 0x10).
Status AddAccessAllowedAceEx(Acl* acl, uint32_t revision, uint8_t flags, uint32_t accessMask,
                             const Sid& sid);
Status SetSecurityDescriptorDacl(SecurityDescriptor& sd, bool present, Acl* dacl, bool defaulted);
bool IsValidSecurityDescriptor(const SecurityDescriptor* sd);
bool IsValidSid(const Sid& sid);
bool IsValidAcl(const Acl* acl);
// True when the descriptor's list grants `mask` (any bit of it) to sid; no
// descriptor, no list or a null list grants all. Entries for everyone
// (S-1-1-0) apply to sid too; the first entry naming a requested bit decides,
// so a denying entry before an allowing one denies.
bool AclGrants(const SecurityDescriptor* sd, const Sid& sid, uint32_t mask);

// Looks up an account of a computer (empty: this one). NoneMapped when the
// name is unknown; `domain` receives the computer's name ("BUILTIN" for the
// Administrators alias). The account may be qualified: "COMPUTER\name",
// ".\name". Another computer answers through its bridge (Unreachable when
// it cannot be reached).
Status LookupAccountName(const std::u16string& computer, const std::u16string& account, Sid& sid,
                         std::u16string& domain);
Status LookupAccountSid(const Sid& sid, std::u16string& account);
Sid SidForUid(uint32_t uid);
bool UidForSid(const Sid& sid, uint32_t& uid);
std::u16string SidToText(const Sid& sid); // "S-1-22-1-1000"
Status SidFromText(const std::u16string& text, Sid& sid);
Sid AdministratorsSid();

// Is this uid root or a member of the administrators groups (the setting
// "admin_groups" of platform.conf, default "sudo,wheel")?
bool IsAdministratorUid(uint32_t uid);

} // namespace platform
