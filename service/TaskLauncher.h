#pragma once

#include "platform/process/Process.h"
#include "platform/security/Security.h"
#include "service/RunReports.h"
#include "store/ControlProtocol.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The size of an account's ProcessAcl.
inline constexpr uint32_t ProcessAclSize = CTabEntry::ProcessAclSize;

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

// A launch in two steps, for launches made on several threads at once
// whose records must keep the order of the launches: the attempt starts the
// task and keeps what is to be logged; recording it logs that, the
// task-run record and the run history's record, as LaunchCronTask does.
// Attempts may run on several threads at once; their records are made one
// at a time, in launch order, by the caller.
struct LaunchAttempt {
    struct Message {
        int level;
        uint32_t id;
        std::u16string text;
    };
    std::vector<Message> messages; // in the order the launch met them
    RunRecord record;              // owner, entry, command, ran-as, started-by
    bool started = false;
    RunEnd failure = RunEnd::NotStarted; // why it did not start
    std::string reason;                  // the system's words for it, kept as the run's output
    platform::ProcessInfo process;
    std::shared_ptr<platform::TaskOutput> output;
    uint32_t timeLimit = 0;                          // minutes, 0 none
    RunNotice notice;                                // what the run's report needs
    std::chrono::steady_clock::time_point startedAt; // when it started
};
// Owners' identifiers already looked up, by account name.
using OwnerIds = std::map<std::u16string, platform::Sid>;

LaunchAttempt AttemptCronTask(const std::u16string& accountName, const CCronEntry& entry,
                              const platform::SecurityAttributes* processAttributes,
                              const platform::SecurityAttributes* threadAttributes,
                              const std::u16string& startedBy);
// The number of the run's record. With `owners`, an owner already looked up
// is not looked up again.
uint64_t RecordCronTask(LaunchAttempt& attempt, OwnerIds* owners);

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
