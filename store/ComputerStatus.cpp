#include "store/ComputerStatus.h"

#include "platform/registry/Registry.h"
#include "platform/scm/ServiceControl.h"
#include "store/ControlClient.h"
#include "store/ServiceKeys.h"

namespace {

// As many runs as the service hands over at once: the failures of a day
// on a busy computer may be more than this, and the count then says "at
// least".
constexpr uint32_t RunsLookedAt = MaxHistoryRuns;

} // namespace

const char* ServiceStateName(uint32_t state) {
    static const char* const names[] = {"unknown",      "stopped",          "start pending",
                                        "stop pending", "running",          "continue pending",
                                        "pause pending", "paused"};
    return state < std::size(names) ? names[state] : "unknown";
}

ComputerStatus ReadComputerStatus(const std::u16string& computer, int64_t since) {
    ComputerStatus status;
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    platform::ServiceStatusRecord record;
    status.reached = platform::OpenServiceManager(computer, platform::ManagerReadAccess, manager);
    if (platform::Succeeded(status.reached))
        status.reached =
            platform::OpenService(manager, ServiceName, platform::ServiceReadAccess, service);
    if (platform::Succeeded(status.reached))
        status.reached = platform::QueryServiceStatus(service, record);
    if (platform::Succeeded(status.reached))
        status.state = record.currentState;
    // A computer that does not answer costs no second wait.
    if (status.reached == platform::Status::Timeout || status.reached == platform::Status::Unreachable)
        return status;

    platform::RegistryKey hive;
    platform::RegistryKey entries;
    if (platform::Succeeded(platform::RegistryKey::Connect(computer, hive)) &&
        platform::Succeeded(hive.Open(EntriesKey, entries))) {
        size_t count = 0;
        size_t accounts = 0;
        std::u16string account; // the account whose entries come now
        // Accounts at depth 1, their entries at depth 2.
        const platform::Status scanned =
            entries.ScanTree(2, [&](const platform::RegTreeKey& key) {
                if (key.depth == 1) {
                    account = key.path;
                } else if (key.depth == 2) {
                    if (!account.empty())
                        ++accounts;
                    account.clear();
                    ++count;
                }
            });
        if (platform::Succeeded(scanned)) {
            status.scheduleRead = true;
            status.entries = count;
            status.accounts = accounts;
        }
    }

    if (status.state != platform::ServiceRunning)
        return status;
    ControlRequest request;
    request.kind = ControlKind::History;
    request.scope = HistoryScope::Computer;
    request.count = RunsLookedAt;
    ControlReply reply;
    status.historyRead = CallControlPipe(computer, request, reply);
    if (platform::Succeeded(status.historyRead) && reply.result != ControlResult::Success)
        status.historyRead = platform::Status::AccessDenied;
    if (!platform::Succeeded(status.historyRead))
        return status;
    // Newest first.
    for (const RunRecord& run : reply.runs) {
        if (!status.lastRun && run.ended != uint32_t(RunEnd::Running))
            status.lastRun = run;
        if (!RunFailed(run))
            continue;
        if (!status.lastFailure)
            status.lastFailure = run;
        if (run.start >= since)
            status.failures.push_back(run);
    }
    return status;
}
