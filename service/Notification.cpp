#include "service/Notification.h"

#include "platform/pipes/NamedPipe.h"
#include "platform/security/Security.h"
#include "platform/sync/Sync.h"
#include "service/AccountList.h"
#include "service/AccountListAccess.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/SharedObjects.h"
#include "store/ServiceKeys.h"

#include <memory>
#include <string>

namespace {

// Reads the switch as the registry holds it now.
void RefreshEventLogging(const std::u16string& computer) {
    SharedObjects::Get().SetEventLogging(GetEventLogging(computer) != 0 ? 1 : 0);
}

} // namespace

PipeSecurityResult BuildPipeSecurity(NotificationPipeSecurity& security) {
    if (!platform::Succeeded(platform::InitializeSecurityDescriptor(
            security.descriptor, platform::SecurityDescriptorRevision))) {
        return PipeSecurityResult::NoDescriptor;
    }
    auto* acl = reinterpret_cast<platform::Acl*>(security.acl);
    if (!platform::Succeeded(
            platform::InitializeAcl(acl, sizeof security.acl, platform::AclRevision)) ||
        !platform::Succeeded(platform::AddAccessAllowedAce(
            acl, platform::AclRevision, platform::GenericRead | platform::GenericWrite,
            platform::AdministratorsSid())) ||
        !platform::Succeeded(
            platform::SetSecurityDescriptorDacl(security.descriptor, true, acl, false))) {
        return PipeSecurityResult::NoAccessList;
    }
    security.attributes.length = 12;
    security.attributes.securityDescriptor = &security.descriptor;
    security.attributes.inheritHandle = 1;
    return PipeSecurityResult::Ready;
}

std::array<uint8_t, NotificationResponseSize> NotificationResponse() {
    std::array<uint8_t, NotificationResponseSize> response{};
    const char16_t ack[] = u"ACK";
    for (size_t i = 0; i < 4; ++i) {
        response[2 * i] = static_cast<uint8_t>(ack[i] & 0xFF);
        response[2 * i + 1] = static_cast<uint8_t>(ack[i] >> 8);
    }
    return response;
}

uint32_t NotifyListener() {
    MarkListenerThread();
    auto security = std::make_unique<NotificationPipeSecurity>();
    switch (BuildPipeSecurity(*security)) {
    case PipeSecurityResult::Ready:
        break;
    case PipeSecurityResult::NoDescriptor:
        RequestServiceStop();
        return 1;
    case PipeSecurityResult::NoAccessList:
        LogEvent(LevelError, MsgNoPipeSecurity, u"Unable to set security descriptor for service");
        RequestServiceStop();
        return 1;
    }

    std::unique_ptr<platform::NamedPipeServer> pipe;
    if (!platform::Succeeded(platform::NamedPipeServer::Create(NotificationPipeName, 1, 0, 0,
                                                               NotificationPipeTimeoutMs,
                                                               &security->attributes, pipe))) {
        LogEvent(LevelError, MsgNoPipe, u"Unable to create notification pipe");
        RequestServiceStop();
        return 1;
    }

    if (auto ready = SharedObjects::Get().PipeReady()) {
        ready->Set();
    }

    const auto response = NotificationResponse();
    std::shared_ptr<platform::Event> regChange = SharedObjects::Get().RegChange();
    // A client that gave up waiting (any time-out, however short) has still
    // sent its notification: the connection is the message.
    pipe->ReportClientsThatLeft(true);
    auto announce = [&regChange] {
        SharedObjects::Get().CountNotification();
        if (regChange) {
            regChange->Set();
        }
    };
    for (;;) {
        const platform::Status connected = pipe->Connect();
        if (connected == platform::Status::NoData) {
            announce();
            continue;
        }
        if (!platform::Succeeded(connected)) {
            // Nobody connected, so there is nothing to announce; the pause
            // keeps a pipe that keeps failing from spinning the processor.
            platform::Sleep(100);
            continue;
        }
        announce();
        // A client that never writes would hold the one instance, and with
        // it every later notification, for ever: it gets the pipe's time-out.
        uint8_t request[NotificationRequestSize];
        uint32_t bytes = 0;
        if (pipe->Read(request, sizeof request, bytes, NotificationPipeTimeoutMs) !=
            platform::Status::Timeout) {
            pipe->Write(response.data(), NotificationResponseSize, bytes);
        }
        pipe->Disconnect();
    }
}

uint32_t ChkRegChange() {
    std::shared_ptr<platform::NamedMutex> mutex =
        platform::NamedMutex::CreateOrOpen(CronFileMutexName, false);
    if (!mutex) {
        LogEvent(LevelError, MsgRegChangeNoMutex, u"ChkRegChange: Unable to create mutex!");
        return 1;
    }
    SharedObjects& shared = SharedObjects::Get();
    std::u16string computer;
    GetLocalComputerName(computer);
    RefreshEventLogging(computer);

    std::shared_ptr<platform::Event> serverStop = shared.ServerStop();
    std::shared_ptr<platform::Event> regChange = shared.RegChange();
    const std::vector<platform::Waitable*> waitSet = {serverStop.get(), regChange.get()};

    // The notifications that the last build may not have seen: one that
    // came in after the wait returned, or before this thread first got
    // here, is kept, not reset, so that it leads to one more rebuild.
    uint64_t seenNotifications = shared.NotificationsAtBuild();
    for (;;) {
        shared.ResetRegChange(seenNotifications);
        LogEvent(LevelTrace, MsgRegChangeWaiting,
                 u"ChkRegChange waiting on activation notification");
        platform::WaitResult result = platform::WaitForObjects(waitSet, false, platform::Infinite);
        if (result.status != platform::WaitStatus::Failed && result.index == 0) {
            LogEvent(LevelTrace, MsgRegChangeShutdown, u"ChkRegChange shutdown requested");
            break;
        }
        if (result.status != platform::WaitStatus::Signalled || result.index != 1) {
            continue;
        }
        seenNotifications = shared.NotificationCount();
        LogEvent(LevelTrace, MsgRegChangeNotified, u"ChkRegChange got an activation notification");
        LogEvent(LevelTrace, MsgRegChangeWaitingMutex, u"ChkRegChange waiting on mutex");

        // The stop event is not watched here: a rebuild, once notified,
        // completes, and the stop is seen on the next wait.
        platform::WaitResult owned = platform::WaitForObject(*mutex, platform::Infinite);
        if (owned.status != platform::WaitStatus::Signalled &&
            owned.status != platform::WaitStatus::Abandoned) {
            continue;
        }
        AccountListAccess access = AccountListAccess::Owning(mutex);
        LogEvent(LevelTrace, MsgRegChangeInMutex, u"ChkRegChange in mutex");
        // The list before stays at hand while the new one is read: an
        // account whose schedule cannot be read now keeps its record.
        TabEntryList previous;
        if (access.List() != nullptr) {
            previous.splice(previous.end(), *access.List());
        }
        const bool built = GetValidAccounts(access, &previous);
        for (size_t count = previous.size(); count > 0; --count) {
            previous.pop_back();
        }
        LogEvent(LevelTrace, MsgRegChangeDestructed, u"ChkRegChange: Destructed Entry List");
        if (!built) {
            // GetValidAccounts has already released the mutex.
            LogEvent(LevelError, MsgRegChangeRebuildFailed,
                     u"ChkRegChange: Unable to build cron task list!!");
            return 1;
        }
        LogEvent(LevelTrace, MsgRegChangeRebuilt, u"ChkRegChange: Rebuilt Entry List");
        RefreshEventLogging(computer);
        access.ReleaseMutex();
    }
    LogEvent(LevelInformation, MsgNotificationExit, u"Exiting notification thread");
    return 0;
}

void WakeListener() {
    uint8_t request[80] = {};
    uint8_t response[NotificationResponseSize];
    uint32_t bytes = 0;
    platform::CallNamedPipe(NotificationPipeName, request, sizeof request, response,
                            sizeof response, bytes, 1000);
}
