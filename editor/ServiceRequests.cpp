/*
 * Asks a computer's service control manager to start, continue, stop or pause the service, then
 * polls for the resulting state. Stop and pause share SendControl, while RequestStart reads the
 * state first because it decides which call to make. The request's handles are closed before
 * WaitForServiceState begins, and each poll opens its own. Only that wait calls showState, so a
 * request that fails earlier leaves the display untouched. The wait sleeps on the calling thread.
 */
#include "editor/ServiceRequests.h"

#include "platform/scm/ServiceControl.h"
#include "platform/sync/Sync.h"
#include "store/ServiceKeys.h"

namespace {

constexpr uint32_t WaitBetweenQueriesMs = 2000;
// Two waits allow three queries and at most 4000 ms of sleep, besides the time the queries take.
constexpr int MaximumWaits = 2;

// Opens the manager and the service with all access. The handles close
// themselves on every path.
platform::Status OpenWithAllAccess(const std::u16string& computer, platform::ServiceHandle& manager,
                                   platform::ServiceHandle& service) {
    // The manager comes first because the service is opened through it. The first failure is
    // returned, so the caller can't tell from the status which of the two steps failed.
    platform::Status status =
        platform::OpenServiceManager(computer, platform::ManagerAllAccess, manager);
    if (!platform::Succeeded(status)) {
        return status;
    }
    return platform::OpenService(manager, ServiceName, platform::ServiceAllAccess, service);
}

ServiceState SendControl(const std::u16string& computer, uint32_t control, ServiceState target,
                         const ShowStateFunction& showState, platform::Status& why) {
    {
        // The inner block ends the handles' lives before the wait, so full-access handles aren't
        // held through the sleeps.
        platform::ServiceHandle manager;
        platform::ServiceHandle service;
        platform::ServiceStatusRecord status;
        why = OpenWithAllAccess(computer, manager, service);
        if (platform::Succeeded(why)) {
            why = platform::ControlService(service, control, status);
        }
        if (!platform::Succeeded(why)) {
            return StateUnavailable;
        }
    }
    return WaitForServiceState(computer, target, showState);
}

} // namespace

ServiceState WaitForServiceState(const std::u16string& computer, ServiceState target,
                                 const ShowStateFunction& showState) {
    // The first query comes before any sleep, so a service already at its target costs no delay.
    // Reading start pending twice and then running takes both waits; StateUnavailable ends the
    // loop at once.
    ServiceState state = QueryServiceState(computer);
    for (int waits = 0; state != target && state != StateUnavailable && waits < MaximumWaits;
         ++waits) {
        platform::Sleep(WaitBetweenQueriesMs);
        state = QueryServiceState(computer);
    }
    // The line shows what was read, not what was asked for: a service that
    // has not arrived yet must not look as if it had.
    showState(state);
    return state;
}

ServiceState RequestStart(const std::u16string& computer, const ShowStateFunction& showState,
                          platform::Status* why) {
    // Gives the code below a place to write when the caller passed no `why`, so it needs no null
    // tests.
    platform::Status ignored = platform::Status::Success;
    platform::Status& failure = why != nullptr ? *why : ignored;
    // A successful query leaves Success in `failure`. That is how a caller tells a request ruled
    // out by the state from one that failed.
    ServiceState state = QueryServiceState(computer, &failure);
    if (state != StateStopped && state != StatePaused) {
        return StateUnavailable;
    }
    {
        platform::ServiceHandle manager;
        platform::ServiceHandle service;
        failure = OpenWithAllAccess(computer, manager, service);
        if (!platform::Succeeded(failure)) {
            return StateUnavailable;
        }
        platform::ServiceStatusRecord status;
        // A stopped service is started with no arguments; a paused one is still loaded and gets a
        // continue control instead.
        failure = state == StateStopped
                      ? platform::StartService(service, {})
                      : platform::ControlService(service, platform::ControlContinue, status);
        if (!platform::Succeeded(failure)) {
            return StateUnavailable;
        }
    }
    // The result may still be StateStartPending when the waits run out, so a caller must compare
    // it with StateRunning. Failures during the wait show only in the returned state, not in
    // `why`.
    return WaitForServiceState(computer, StateRunning, showState);
}

// No state is read beforehand, unlike in RequestStart; a refusal by the manager comes back through
// `why`.
ServiceState RequestStop(const std::u16string& computer, const ShowStateFunction& showState,
                         platform::Status* why) {
    platform::Status ignored = platform::Status::Success;
    return SendControl(computer, platform::ControlStop, StateStopped, showState,
                       why != nullptr ? *why : ignored);
}

ServiceState RequestPause(const std::u16string& computer, const ShowStateFunction& showState,
                          platform::Status* why) {
    platform::Status ignored = platform::Status::Success;
    return SendControl(computer, platform::ControlPause, StatePaused, showState,
                       why != nullptr ? *why : ignored);
}
