// Access lists in the platform's layout: an 8-byte header, then the entries
// one after another, each starting with its type, flags and size.
#include "platform/security/Security.h"
#include "platform/security/SecurityLayout.h"

#include <cstring>

namespace platform {

namespace {

const Sid kEveryone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}; // S-1-1-0

bool IsKnownRevision(uint32_t revision) {
    return revision >= AclRevision && revision <= MaxAclRevision;
}

const uint8_t* Bytes(const Acl* acl) {
    return reinterpret_cast<const uint8_t*>(acl);
}

AceHeader HeaderAt(const Acl* acl, size_t offset) {
    AceHeader header;
    std::memcpy(&header, Bytes(acl) + offset, sizeof header);
    return header;
}

// Walks the entries of a list whose header is sound. Calls visit(offset,
// header) for each and returns the offset after the last one, or 0 when an
// entry is malformed or does not fit the list.
template <typename Visit> size_t WalkAces(const Acl* acl, Visit visit) {
    size_t offset = sizeof(Acl);
    for (uint16_t i = 0; i < acl->aceCount; ++i) {
        if (offset + sizeof(AceHeader) > acl->size) {
            return 0;
        }
        const AceHeader header = HeaderAt(acl, offset);
        if (header.size < sizeof(AceHeader) || header.size % 4 != 0 ||
            offset + header.size > acl->size) {
            return 0;
        }
        if (!visit(offset, header)) {
            return 0;
        }
        offset += header.size;
    }
    return offset;
}

// The entry types that carry a mask and an identifier must hold a whole one.
bool IsSoundAce(const Acl* acl, size_t offset, const AceHeader& header) {
    if (header.type > SystemAuditAceType) {
        return true; // other types are the platform's business, not checked here
    }
    if (header.size < sizeof(AccessAce) + SidHeaderSize) {
        return false;
    }
    const size_t room = header.size - sizeof(AccessAce);
    return SidLengthAt(Bytes(acl) + offset + sizeof(AccessAce), room) != 0;
}

bool SidAtEquals(const Acl* acl, size_t offset, const AceHeader& header, const Sid& sid) {
    const uint8_t* at = Bytes(acl) + offset + sizeof(AccessAce);
    const size_t length = SidLengthAt(at, header.size - sizeof(AccessAce));
    return length == sid.size() && std::memcmp(at, sid.data(), length) == 0;
}

} // namespace

Status InitializeAcl(Acl* acl, uint32_t size, uint32_t revision) {
    if (acl == nullptr) {
        return Fail(Status::InvalidParameter);
    }
    if (size < sizeof(Acl)) {
        return Fail(Status::InsufficientBuffer);
    }
    if (size > 0xFFFF || size % 4 != 0 || !IsKnownRevision(revision)) {
        return Fail(Status::InvalidParameter);
    }
    acl->revision = static_cast<uint8_t>(revision);
    acl->sbz1 = 0;
    acl->size = static_cast<uint16_t>(size);
    acl->aceCount = 0;
    acl->sbz2 = 0;
    return Status::Success;
}

bool IsValidAcl(const Acl* acl) {
    if (acl == nullptr || !IsKnownRevision(acl->revision) || acl->sbz1 != 0 ||
        acl->size < sizeof(Acl) || acl->size % 4 != 0) {
        SetLastError(Code(Status::InvalidAcl));
        return false;
    }
    const size_t end = WalkAces(acl, [acl](size_t offset, const AceHeader& header) {
        return IsSoundAce(acl, offset, header);
    });
    if (end == 0) {
        SetLastError(Code(Status::InvalidAcl));
        return false;
    }
    return true;
}

Status AddAccessAllowedAceEx(Acl* acl, uint32_t revision, uint8_t flags, uint32_t accessMask,
                             const Sid& sid) {
    if (!IsValidAcl(acl)) {
        return Fail(Status::InvalidAcl);
    }
    if (!IsKnownRevision(revision) || (flags & ~ValidInheritFlags) != 0) {
        return Fail(Status::InvalidParameter);
    }
    if (!IsValidSid(sid)) {
        return Fail(Status::InvalidSid);
    }
    const size_t end = WalkAces(acl, [](size_t, const AceHeader&) { return true; });
    const size_t aceSize = sizeof(AccessAce) + sid.size();
    if (end + aceSize > acl->size) {
        return Fail(Status::AllottedSpaceExceeded);
    }
    AccessAce ace;
    ace.header.type = AccessAllowedAceType;
    ace.header.flags = flags;
    ace.header.size = static_cast<uint16_t>(aceSize);
    ace.mask = accessMask;
    uint8_t* at = reinterpret_cast<uint8_t*>(acl) + end;
    std::memcpy(at, &ace, sizeof ace);
    std::memcpy(at + sizeof ace, sid.data(), sid.size());
    acl->aceCount = static_cast<uint16_t>(acl->aceCount + 1);
    // An entry of a later revision raises the list's, as the platform does.
    if (revision > acl->revision) {
        acl->revision = static_cast<uint8_t>(revision);
    }
    return Status::Success;
}

Status AddAccessAllowedAce(Acl* acl, uint32_t revision, uint32_t accessMask, const Sid& sid) {
    return AddAccessAllowedAceEx(acl, revision, 0, accessMask, sid);
}

bool AclGrants(const SecurityDescriptor* sd, const Sid& sid, uint32_t mask) {
    // No descriptor, no list, or a null list: nothing restricts access.
    if (sd == nullptr || (sd->control & SeDaclPresent) == 0 || sd->dacl == nullptr) {
        return true;
    }
    const Acl* acl = sd->dacl;
    if (!IsValidAcl(acl)) {
        return false;
    }
    // Entries apply in order: the first one for this identifier (or for
    // everyone) that names any requested bit decides.
    int decision = 0; // 1 granted, -1 denied, 0 undecided
    WalkAces(acl, [&](size_t offset, const AceHeader& header) {
        if (decision != 0 || (header.flags & InheritOnlyAce) != 0 ||
            (header.type != AccessAllowedAceType && header.type != AccessDeniedAceType)) {
            return true;
        }
        if (!SidAtEquals(acl, offset, header, sid) &&
            !SidAtEquals(acl, offset, header, kEveryone)) {
            return true;
        }
        uint32_t aceMask = 0;
        std::memcpy(&aceMask, Bytes(acl) + offset + sizeof(AceHeader), sizeof aceMask);
        if ((aceMask & mask) != 0) {
            decision = header.type == AccessAllowedAceType ? 1 : -1;
        }
        return true;
    });
    return decision == 1;
}

} // namespace platform
