#include "service/RunService.h"

#include "platform/scm/ServiceControl.h"
#include "platform/sync/InstanceLock.h"
#include "platform/sync/Sync.h"
#include "service/AccountList.h"
#include "service/AccountListAccess.h"
#include "service/ControlPipe.h"
#include "service/DelayedStarts.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/Notification.h"
#include "service/RunHistory.h"
#include "service/RunReports.h"
#include "service/ServiceStatus.h"
#include "service/SharedObjects.h"
#include "service/TimeKeeper.h"
#include "store/EntryRegistry.h"

#include <memory>

namespace {

constexpr uint32_t kStartWaitHint = 3000;
constexpr char kInstanceLockName[] = "kelvand2";

// After a failure once some workers run: they are stopped and waited for,
// so that the teardown never destroys the list under them.
void StopStartedWorkers() {
    RequestServiceStop();
    WorkerThreads workers = SharedObjects::Get().Workers();
    std::vector<platform::Waitable*> running;
    for (platform::Thread* thread :
         {workers.timeKeeper.get(), workers.regChange.get(), workers.listener.get()}) {
        if (thread != nullptr) {
            running.push_back(thread);
        }
    }
    if (!running.empty()) {
        platform::WaitForObjects(running, true, platform::Infinite);
    }
}

// Everything the start made, in the order the service always closed it.
void TearDown(std::shared_ptr<platform::NamedMutex>& mutex) {
    LogEvent(LevelError, MsgShuttingDown, u"kelvand shutting down");
    // Run Now reaches the list: the pipe goes before the list does.
    ControlPipe::Instance().Stop();
    DelayedStarts::Instance().Stop();
    RunHistory::Instance().Stop();
    // After the history: the runs its stop ended are reported too.
    RunReports::Instance().Stop();
    SharedObjects::Get().Clear();
    mutex.reset();
    CloseLogFile();
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    DestroyAccountList(access);
    access.DeleteList();
}

// A client told "running" may notify at once: the listener's pipe must
// exist by then, or the listener must have ended (it asked for the stop).
void WaitForThePipe() {
    SharedObjects& shared = SharedObjects::Get();
    std::shared_ptr<platform::Event> ready = shared.PipeReady();
    WorkerThreads workers = shared.Workers();
    if (ready && workers.listener) {
        platform::WaitForObjects({ready.get(), workers.listener.get()}, false, kStartWaitHint);
    }
}

} // namespace

bool CreateCronThreads() {
    SharedObjects& shared = SharedObjects::Get();
    auto timeKeeper = platform::Thread::Start(TimeKeeper);
    if (!timeKeeper) {
        LogEvent(LevelError, MsgNoTimeKeeperThread,
                 u"CreateCronThreads: Unable to create RunTask thread!");
        return false;
    }
    shared.SetTimeKeeper(std::move(timeKeeper));
    auto regChange = platform::Thread::Start(ChkRegChange);
    if (!regChange) {
        LogEvent(LevelError, MsgNoRegChangeThread,
                 u"CreateCronThreads: Unable to create RegChange thread!");
        return false;
    }
    shared.SetRegChange(std::move(regChange));
    auto listener = platform::Thread::Start(NotifyListener);
    if (!listener) {
        return false;
    }
    shared.SetListener(std::move(listener), WakeListener);
    LogEvent(LevelInformation, MsgThreadsCreated, u"kelvand working threads created successfully");
    return true;
}

void RunService(const std::vector<std::u16string>& args) {
    SharedObjects& shared = SharedObjects::Get();
    std::shared_ptr<platform::NamedMutex> mutex;

    if (!ReportStatus(platform::ServiceStartPending, 0, kStartWaitHint) || !EnsureEventSource()) {
        TearDown(mutex);
        return;
    }
    // Before anything runs: a second instance on this computer would launch
    // the current minute's entries a second time. Held until the teardown.
    // A root without a run folder to lock in has no other instance either.
    std::unique_ptr<platform::InstanceLock> instance;
    if (platform::InstanceLock::Acquire(kInstanceLockName, instance) ==
        platform::Status::AlreadyExists) {
        LogEvent(LevelError, MsgAlreadyRunning,
                 u"kelvand2 is already running on this computer; this instance ends");
        TearDown(mutex);
        return;
    }
    // Stored passwords are sealed to this computer's key; only the service
    // opens them, and its first start makes the pair when setup did not.
    EnablePasswordOpening();
    EnsurePasswordKeyPair();

    auto serverStop = platform::Event::Create(true, false);
    if (!serverStop) {
        LogEvent(LevelError, MsgNoStopEvent, u"Unable to create hServerStop event");
        TearDown(mutex);
        return;
    }
    auto regChange = platform::Event::Create(true, false);
    if (!regChange) {
        LogEvent(LevelError, MsgNoRegChangeEvent, u"Unable to create hRegChange event");
        TearDown(mutex);
        return;
    }
    shared.SetEvents(serverStop, regChange);
    shared.SetPipeReady(platform::Event::Create(true, false));
    // A Ctrl+C before the event existed still counts.
    if (shared.StopRequested()) {
        serverStop->Set();
    }
    if (!ReportStatus(platform::ServiceStartPending, 0, kStartWaitHint)) {
        TearDown(mutex);
        return;
    }
    mutex = platform::NamedMutex::CreateOrOpen(CronFileMutexName, false);
    if (!mutex) {
        LogEvent(LevelError, MsgNoMutex, u"Unable to create mutex!");
        TearDown(mutex);
        return;
    }
    if (!ReportStatus(platform::ServiceStartPending, 0, kStartWaitHint)) {
        TearDown(mutex);
        return;
    }
    // Before the first build, whose figures it writes.
    RunReports::Instance().Start();
    {
        // No worker exists yet, so the first build needs no mutex.
        AccountListAccess access = AccountListAccess::WithoutWorkers();
        access.CreateList();
        if (!GetValidAccounts(access)) {
            LogEvent(LevelError, MsgNoEntryList, u"Unable to build crontab entry list");
            TearDown(mutex);
            return;
        }
        shared.MarkListBuilt();
    }
    // Before the first pass, so that its launches are recorded too.
    if (!RunHistory::Instance().Start()) {
        LogEvent(LevelError, MsgNoHistory, u"Unable to open the run history");
    }
    if (!CreateCronThreads()) {
        LogEvent(LevelError, MsgNoThreads, u"Unable to create necessary threads");
        StopStartedWorkers();
        TearDown(mutex);
        return;
    }
    // Without it the schedule still runs; only Run Now and the history
    // queries are missing, and the log says why.
    ControlPipe::Instance().Start();
    LogEvent(LevelInformation, MsgServiceStarted, u"kelvand2 was started successfully");
    WaitForThePipe();
    // A stop asked for before the workers existed could not end them.
    if (shared.StopRequested()) {
        RequestServiceStop();
    }

    WorkerThreads workers = shared.Workers();
    const std::vector<platform::Waitable*> waitSet = {serverStop.get(), workers.timeKeeper.get(),
                                                      workers.regChange.get(),
                                                      workers.listener.get()};
    // A stop requested since the workers started (the listener asks for one
    // when its pipe cannot be set up) stays requested: the flag is set
    // before the event, so looking after the reset misses none.
    serverStop->Reset();
    if (shared.StopRequested()) {
        serverStop->Set();
    }
    // The same for a notification: the pipe exists by now, and one taken
    // since the build must survive the reset.
    shared.ResetRegChange(shared.NotificationsAtBuild());
    if (!ReportStatus(platform::ServiceRunning, 0, 0)) {
        StopStartedWorkers();
        TearDown(mutex);
        return;
    }
    platform::WaitForObjects(waitSet, true, platform::Infinite);
    TearDown(mutex);
}
