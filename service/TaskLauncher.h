#pragma once

#include "platform/process/LaunchScope.h"
#include "platform/security/Security.h"
#include "store/CronEntry.h"

#include <cstdint>
#include <map>
#include <string>

// The size of an account's ProcessAcl, and of the buffers of its lookups.
inline constexpr uint32_t ProcessAclSize = 1024;

// Starts the program of one due entry: under its logon when Impersonate is
// 1, else under the service's account with `processAttributes` and
// `threadAttributes` (the owning account's ProcessSecurity); at the entry's
// priority, shown or hidden, detached from the service (see
// platform::DetachedProcess: its own clean environment and standard streams,
// no descriptor of the service). With EventLogging on, each started program gets
// one task-run record naming `accountName`, the entry's owner. Failures are
// logged; nothing is returned.
//
// Every launch, and every launch that failed, is handed to the run history
// with the task's merged output; the entry's Overlap rule and TimeLimit are
// kept there.
void RunCronTask(std::u16string accountName, const CCronEntry& entry,
                 const platform::SecurityAttributes* processAttributes,
                 const platform::SecurityAttributes* threadAttributes);
// The same for a run started by hand by `startedBy`: the number of its
// record in the run history.
uint64_t LaunchCronTask(const std::u16string& accountName, const CCronEntry& entry,
                        const platform::SecurityAttributes* processAttributes,
                        const platform::SecurityAttributes* threadAttributes,
                        const std::u16string& startedBy);

// The launches of one pass over the list, on the thread that makes them:
// while it is open, each owner's identifier for the task-run records is
// looked up once, and so are the settings and the service's own account
// that every task's start needs (platform::LaunchScope). Outside a pass
// every launch looks everything up itself.
class LaunchPass {
public:
    LaunchPass();
    ~LaunchPass();
    LaunchPass(const LaunchPass&) = delete;
    LaunchPass& operator=(const LaunchPass&) = delete;

    // The owner's identifier, empty when the account cannot be looked up;
    // within a pass, the first answer for the name.
    static platform::Sid OwnerSid(const std::u16string& accountName);

private:
    platform::LaunchScope m_scope;
    std::map<std::u16string, platform::Sid> m_owners;
    bool m_outermost = false;
};

// Fills an account's task security: `descriptor` with the access list in
// `acl` (ProcessAclSize bytes) that grants generic read to the account only,
// and `attributes` pointing to it with inheritable handles. False after
// logging the failing step. `sid`, when given, is the account's identifier
// as the user list gave it, which spares the lookup of the name.
bool BuildProcSecDesc(const std::u16string& accountName, platform::SecurityAttributes& attributes,
                      platform::SecurityDescriptor& descriptor, uint8_t* acl,
                      const platform::Sid* sid = nullptr);

// The priority class of a stored Priority; outside 0 to 3 the normal class.
uint32_t PriorityClassFor(uint32_t priority);
