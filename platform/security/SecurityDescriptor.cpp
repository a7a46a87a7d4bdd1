// Security descriptors in the absolute form: the owner, group and access
// lists are pointers to data the caller keeps alive.
#include "platform/security/Security.h"
#include "platform/security/SecurityLayout.h"

namespace platform {

namespace {

// Room enough for the largest identifier; SidLengthAt reads only what the
// identifier's own header says it holds.
constexpr size_t MaxSidLength = SidHeaderSize + 4 * SidMaxSubAuthorities;

bool IsValidSidPointer(const void* sid) {
    return SidLengthAt(static_cast<const uint8_t*>(sid), MaxSidLength) != 0;
}

} // namespace

Status InitializeSecurityDescriptor(SecurityDescriptor& sd, uint32_t revision) {
    if (revision != SecurityDescriptorRevision) {
        return Fail(Status::InvalidParameter);
    }
    sd.revision = SecurityDescriptorRevision;
    sd.sbz1 = 0;
    sd.control = 0;
    sd.owner = nullptr;
    sd.group = nullptr;
    sd.sacl = nullptr;
    sd.dacl = nullptr;
    return Status::Success;
}

Status SetSecurityDescriptorDacl(SecurityDescriptor& sd, bool present, Acl* dacl, bool defaulted) {
    if (sd.revision != SecurityDescriptorRevision || (sd.control & SeSelfRelative) != 0) {
        return Fail(Status::InvalidSecurityDescriptor);
    }
    if (!present) {
        sd.control &= static_cast<uint16_t>(~(SeDaclPresent | SeDaclDefaulted));
        sd.dacl = nullptr;
        return Status::Success;
    }
    sd.control |= SeDaclPresent;
    if (defaulted) {
        sd.control |= SeDaclDefaulted;
    } else {
        sd.control &= static_cast<uint16_t>(~SeDaclDefaulted);
    }
    sd.dacl = dacl;
    return Status::Success;
}

bool IsValidSecurityDescriptor(const SecurityDescriptor* sd) {
    // This form holds pointers, so a descriptor marked self-relative cannot be one.
    bool valid = sd != nullptr && sd->revision == SecurityDescriptorRevision &&
                 (sd->control & SeSelfRelative) == 0;
    if (valid && sd->owner != nullptr) {
        valid = IsValidSidPointer(sd->owner);
    }
    if (valid && sd->group != nullptr) {
        valid = IsValidSidPointer(sd->group);
    }
    if (valid && (sd->control & SeDaclPresent) != 0 && sd->dacl != nullptr) {
        valid = IsValidAcl(sd->dacl);
    }
    if (valid && (sd->control & SeSaclPresent) != 0 && sd->sacl != nullptr) {
        valid = IsValidAcl(sd->sacl);
    }
    if (!valid) {
        SetLastError(Code(Status::InvalidSecurityDescriptor));
    }
    return valid;
}

} // namespace platform
