#include "service/ControlPipe.h"

#include "platform/common/Text.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/sync/Clock.h"
#include "platform/sync/Sync.h"
#include "service/AccountListAccess.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/Notification.h"
#include "service/RunHistory.h"
#include "service/SharedObjects.h"
#include "service/TaskLauncher.h"

#include <vector>

namespace {

// A client that connects and never writes must not hold the one instance.
constexpr uint32_t kReadTimeoutMs = 5000;
// Run Now waits this long for a rebuild or a pass to hand the list back.
constexpr uint32_t kMutexWaitMs = 10000;

std::u16string NotStartedText(uint64_t run, RunEnd why) {
    const std::u16string head = u"Run " + platform::FromUtf8(std::to_string(run)) + u" ";
    switch (why) {
    case RunEnd::LogonFailed:
        return head + u"was not started: the logon as the entry's account failed.";
    case RunEnd::OverlapSkipped:
        return head + u"was not started: a run of the entry is still going, and the entry "
                      u"skips a new one then.";
    default:
        return head + u"was not started: the program could not be started.";
    }
}

ControlReply RunNow(const ControlRequest& request, const std::u16string& client) {
    std::shared_ptr<platform::NamedMutex> mutex =
        platform::NamedMutex::CreateOrOpen(CronFileMutexName, false);
    if (!mutex) {
        return ControlError(ControlResult::Failed, u"The schedule cannot be reached.");
    }
    const platform::WaitResult owned = platform::WaitForObject(*mutex, kMutexWaitMs);
    if (owned.status != platform::WaitStatus::Signalled &&
        owned.status != platform::WaitStatus::Abandoned) {
        return ControlError(ControlResult::Failed, u"The schedule is busy; try again.");
    }
    AccountListAccess access = AccountListAccess::Owning(mutex);
    if (access.List() == nullptr) {
        return ControlError(ControlResult::Failed, u"The schedule is not loaded.");
    }
    for (const auto& account : *access.List()) {
        if (!platform::EqualsNoCase(account->AccountName, request.account)) {
            continue;
        }
        if (!account->Allowed) {
            return ControlError(ControlResult::Refused,
                                u"The account is not allowed to have scheduled tasks.");
        }
        for (const auto& entry : account->EntryList) {
            if (entry->EntryNumber == request.entry) {
                // Enabled or not: Run Now is how a disabled entry is tried.
                LaunchAttempt attempt =
                    AttemptCronTask(account->AccountName, *entry, &account->ProcessSecurity,
                                    &account->ProcessSecurity, client);
                const bool started = attempt.started;
                const RunEnd failure = attempt.failure;
                ControlReply reply;
                reply.run = RecordCronTask(attempt, nullptr);
                if (!started) {
                    // The caller is told, not left to find it in the history.
                    return ControlError(ControlResult::Failed, NotStartedText(reply.run, failure));
                }
                return reply;
            }
        }
        return ControlError(ControlResult::NotFound, u"The account has no such entry.");
    }
    return ControlError(ControlResult::NotFound, u"No such account.");
}

} // namespace

// Members are destroyed in reverse order, so the pipe goes before the security attributes it was
// created with.
struct ControlPipe::Server {
    NotificationPipeSecurity security;
    std::unique_ptr<platform::NamedPipeServer> pipe;
};

// Never deleted: destroying a std::thread that is still joinable at process exit would terminate
// the program.
ControlPipe& ControlPipe::Instance() {
    static ControlPipe* pipe = new ControlPipe();
    return *pipe;
}

bool ControlPipe::Start() {
    if (m_thread) {
        return true;
    }
    auto server = std::make_unique<Server>();
    if (BuildPipeSecurity(server->security) != PipeSecurityResult::Ready ||
        !platform::Succeeded(
            platform::NamedPipeServer::Create(ControlPipeName, 1, 0, 0, kReadTimeoutMs,
                                              &server->security.attributes, server->pipe))) {
        LogEvent(LevelError, MsgNoControlPipe, u"Unable to create the control pipe");
        return false;
    }
    m_server = std::move(server);
    // Cleared before the thread exists; after an earlier Stop the flag is still true, and Serve
    // would return at once.
    m_stop = false;
    m_thread = std::make_unique<std::thread>([this] { Serve(); });
    return true;
}

void ControlPipe::Stop() {
    if (!m_thread) {
        return;
    }
    // Set before the wake-up call: in the other order the server could answer that call, find the
    // flag still false and wait for a client again, leaving join stuck.
    m_stop = true;
    // One call of our own brings the server back from waiting for a client.
    const std::vector<uint8_t> wake = EncodeControlRequest(ControlRequest{});
    std::vector<uint8_t> reply(MaxControlReplySize);
    uint32_t bytes = 0;
    platform::CallNamedPipe(ControlPipeName, wake.data(), static_cast<uint32_t>(wake.size()),
                            reply.data(), static_cast<uint32_t>(reply.size()), bytes, 1000);
    // Serve holds a reference into m_server, so the thread must have ended before the pipe is
    // freed.
    m_thread->join();
    m_thread.reset();
    m_server.reset();
}

void ControlPipe::Serve() {
    platform::NamedPipeServer& pipe = *m_server->pipe;
    // The extra byte lets an oversized request show itself by its length instead of passing for
    // one of exactly the maximum size.
    std::vector<uint8_t> request(MaxControlRequestSize + 1);
    while (!m_stop) {
        if (!platform::Succeeded(pipe.Connect())) {
            // The pause keeps a lasting failure from spinning the thread; m_stop is tested again
            // after it.
            platform::Sleep(100);
            continue;
        }
        uint32_t bytes = 0;
        const platform::Status read =
            pipe.Read(request.data(), static_cast<uint32_t>(request.size()), bytes, kReadTimeoutMs);
        // A client that timed out, or the wake-up call from Stop, is disconnected without a reply.
        // Any other failed read is answered as BadRequest.
        if (read != platform::Status::Timeout && !m_stop) {
            ControlRequest decoded;
            ControlResult result = platform::Succeeded(read)
                                       ? DecodeControlRequest(request.data(), bytes, decoded)
                                       : ControlResult::BadRequest;
            ControlReply reply;
            if (result == ControlResult::Success) {
                std::u16string client;
                pipe.ClientUserName(client);
                reply = Handle(decoded, client);
            } else {
                reply = ControlError(result, result == ControlResult::BadVersion
                                                 ? u"This service speaks versions 1 to 2."
                                                 : u"The request is malformed.");
            }
            // Set last, since both branches above assign the whole reply. It is taken from the raw
            // bytes because decoding may have failed.
            reply.version = ControlReplyVersion(request.data(), bytes);
            // An error reply has no payload, so any kind encodes it.
            const std::vector<uint8_t> answer = EncodeControlReply(decoded.kind, reply);
            pipe.Write(answer.data(), static_cast<uint32_t>(answer.size()), bytes);
        }
        // Reached after every connection, answered or not, so that the single instance is free for
        // the next client.
        pipe.Disconnect();
    }
}

ControlReply ControlPipe::Handle(const ControlRequest& request, const std::u16string& client) {
    if (request.kind == ControlKind::RunNow) {
        return RunNow(request, client);
    }
    if (request.kind == ControlKind::Clock) {
        ControlReply reply;
        reply.now = platform::UtcSeconds();
        reply.zone = platform::FromUtf8(platform::LocalZoneName());
        if (reply.zone.size() > MaxZoneNameUnits) {
            // No zone has such a name; the offset still serves.
            reply.zone.clear();
        }
        // Computed for the instant already in the reply, so the time and offset agree even if the
        // clock changes between the calls.
        reply.utcOffset = platform::UtcOffsetAt(reply.now);
        return reply;
    }
    return RunHistory::Instance().Query(request);
}
