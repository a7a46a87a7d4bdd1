/*
 * Turns requested access masks into the specific rights of a manager or service handle, and
 * control codes into the right they need. The two mapping functions differ only in the table they
 * pass to MapAccess.
 */
#include "platform/scm/ServiceRights.h"

#include "platform/scm/ServiceTypes.h"

namespace platform::scm {

namespace {

// These four bits lie outside both all-access masks, so they reach the result only as the rights
// they are replaced by.
constexpr uint32_t GenericRead = 0x80000000;
constexpr uint32_t GenericWrite = 0x40000000;
constexpr uint32_t GenericExecute = 0x20000000;
constexpr uint32_t GenericAll = 0x10000000;

struct GenericMapping {
    uint32_t read;
    uint32_t write;
    uint32_t execute;
    uint32_t all;
};

uint32_t MapAccess(uint32_t access, const GenericMapping& mapping) {
    // Keeps the specific bits that the object knows and MaximumAllowed; the generic bits then add
    // theirs. For a service, 0x80000200 loses the unknown 0x200 and its read bit becomes 0x2008D,
    // which equals ServiceReadAccess.
    uint32_t mapped = access & (mapping.all | MaximumAllowed);
    if (access & GenericRead) {
        mapped |= mapping.read;
    }
    if (access & GenericWrite) {
        mapped |= mapping.write;
    }
    if (access & GenericExecute) {
        mapped |= mapping.execute;
    }
    if (access & GenericAll) {
        mapped |= mapping.all;
    }
    return mapped;
}

} // namespace

uint32_t MapManagerAccess(uint32_t access) {
    static constexpr GenericMapping mapping = {
        ReadControl | ManagerRight::Enumerate | ManagerRight::QueryLockStatus,
        ReadControl | ManagerRight::CreateService | ManagerRight::ModifyBootConfig,
        ReadControl | ManagerRight::Connect | ManagerRight::Lock,
        ManagerAllAccess,
    };
    return MapAccess(access, mapping);
}

uint32_t MapServiceAccess(uint32_t access) {
    static constexpr GenericMapping mapping = {
        ReadControl | ServiceRight::QueryConfig | ServiceRight::QueryStatus |
            ServiceRight::Interrogate | ServiceRight::EnumerateDependents,
        ReadControl | ServiceRight::ChangeConfig,
        ReadControl | ServiceRight::Start | ServiceRight::Stop | ServiceRight::PauseContinue |
            ServiceRight::UserDefinedControl,
        ServiceAllAccess,
    };
    return MapAccess(access, mapping);
}

uint32_t RightForControl(uint32_t control) {
    switch (control) {
    case ControlStop:
        return ServiceRight::Stop;
    case ControlPause:
    case ControlContinue:
        return ServiceRight::PauseContinue;
    case ControlInterrogate:
        return ServiceRight::Interrogate;
    // Any code without a case of its own, 200 for example, needs the user-defined right.
    default:
        return ServiceRight::UserDefinedControl;
    }
}

} // namespace platform::scm
