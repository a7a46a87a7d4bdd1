/*
 * Keeps one record per started service and moves it between states as requests, channel messages,
 * process ends and timeouts come in. Launch creates the record and leaves the start pending; the
 * service's hello completes it, and its reports then set the status. Controls wait in a queue per
 * service with at most one on its way, and SendNextControl moves the queue on. HandleExit and
 * HandleTimeouts lead to SettleStopped, which answers whoever still waits. The caller has to poll
 * Channels, honour NextDeadline and pass on reaped pids, since nothing here blocks or watches by
 * itself.
 */
#include "platform/scm/daemon/ServiceManager.h"

#include "platform/common/Text.h"
#include "platform/scm/daemon/DaemonLog.h"
#include "platform/scm/daemon/ServiceControls.h"
#include "platform/scm/daemon/ServiceLauncher.h"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>

namespace platform::scm {

namespace {

ServiceStatusRecord StoppedStatus(uint32_t serviceType, uint32_t exitCode) {
    ServiceStatusRecord status;
    status.serviceType = serviceType;
    status.currentState = ServiceStopped;
    status.exitCode = exitCode;
    return status;
}

void LogExit(const std::u16string& name, int waitStatus) {
    const std::string text = ToUtf8(name);
    if (WIFSIGNALED(waitStatus)) {
        DaemonLog("service %s ended by signal %d", text.c_str(), WTERMSIG(waitStatus));
    } else {
        DaemonLog("service %s ended with exit status %d", text.c_str(), WEXITSTATUS(waitStatus));
    }
}

} // namespace

ServiceManager::ServiceManager(ServiceDatabase database, Timeouts timeouts, ReplySink sink)
    : m_database(std::move(database)), m_timeouts(timeouts), m_sink(std::move(sink)) {}

void ServiceManager::Answer(uint64_t clientId, MessageKind kind, Status status,
                            const ServiceStatusRecord* record, uint32_t granted,
                            const ServiceConfig* config) {
    if (clientId == 0) {
        return; // the manager's own request
    }
    Reply reply;
    reply.kind = kind;
    reply.status = status;
    reply.granted = granted;
    if (record) {
        reply.record = *record;
    }
    if (config) {
        reply.config = *config;
    }
    m_sink(clientId, reply);
}

// Records are keyed by the name in upper case, so lookups ignore case as the registry does. The
// spelling to show or send is record.name.
ServiceRecord* ServiceManager::Find(const std::u16string& name) {
    auto found = m_records.find(UpperCase(name));
    return found == m_records.end() ? nullptr : &found->second;
}

Status ServiceManager::CurrentStatus(const std::u16string& name,
                                     ServiceStatusRecord& status) const {
    // The record wins over the database, as it holds the last reported state and exit code. A
    // registered service without a record has not been started by this manager and reads as
    // stopped with exit code 0.
    auto found = m_records.find(UpperCase(name));
    if (found != m_records.end()) {
        status = found->second.status;
        return Status::Success;
    }
    ServiceConfig config;
    Status read = m_database.Read(name, config);
    if (!Succeeded(read)) {
        return read;
    }
    status = StoppedStatus(config.serviceType, 0);
    return Status::Success;
}

// --- Starting ------------------------------------------------------------------

Status ServiceManager::Launch(const std::u16string& name, const std::vector<std::u16string>& args,
                              uint64_t clientId) {
    // No process may be added during shutdown, or HasProcesses might never become false.
    if (m_shuttingDown) {
        return Status::ServiceCannotAcceptControl;
    }
    ServiceConfig config;
    Status status = m_database.Read(name, config);
    if (!Succeeded(status)) {
        return status;
    }
    const std::u16string key = UpperCase(config.name);
    ServiceRecord* existing = Find(key);
    if (existing && existing->markedForDelete) {
        return Status::ServiceMarkedForDelete;
    }
    if (config.startType == StartDisabled) {
        return Status::ServiceDisabled;
    }
    // A service that has reported stopped may still have a process that is finishing. It can be
    // started again right away; Detach then hands the old pid over, so that its end is not taken
    // for the end of the new run.
    if (existing && existing->pid != 0 && existing->status.currentState != ServiceStopped) {
        return Status::ServiceAlreadyRunning;
    }
    if (existing) {
        Detach(*existing);
    }
    LaunchedProcess launched;
    status = ServiceLauncher::Launch(config, launched);
    if (!Succeeded(status)) {
        DaemonLog("service %s could not be started (%u)", ToUtf8(config.name).c_str(),
                  Code(status));
        return status;
    }
    // The record is reused when there is one, so the fields of the previous run are set anew.
    // Success from here on means only that the program runs: the waiting client is answered at the
    // hello, or by SettleStopped if that never comes.
    ServiceRecord& record = m_records[key];
    record.name = config.name;
    record.status = StoppedStatus(config.serviceType, 0);
    record.status.currentState = ServiceStartPending;
    record.pid = launched.pid;
    record.channel = std::move(launched.channel);
    record.connected = false;
    record.stopReported = false;
    record.startPending = true;
    record.startClient = clientId;
    record.startDeadline = DaemonClock::now() + std::chrono::milliseconds(m_timeouts.startMs);
    record.startArgs = args;
    record.controls.clear();
    record.shutdownHandled = false;
    DaemonLog("service %s started, process %d", ToUtf8(config.name).c_str(), launched.pid);
    return Status::Success;
}

void ServiceManager::StartAutomaticServices() {
    std::vector<ServiceConfig> services;
    if (!Succeeded(m_database.List(services))) {
        DaemonLog("the service registrations cannot be read");
        return;
    }
    for (const auto& config : services) {
        // Completes a deletion that an earlier manager did not get to. The list is a copy, so
        // removing registrations while walking it does no harm.
        if (m_database.IsMarkedForDelete(config.name)) {
            m_database.Remove(config.name);
            DaemonLog("service %s deleted, as marked", ToUtf8(config.name).c_str());
        } else if (config.startType == StartAutomatic) {
            // Client 0 means that nobody waits for an answer. The result is dropped on purpose of
            // the loop: one service that fails to start does not keep the next from its turn.
            Launch(config.name, {}, 0);
        }
    }
}

// --- The services' side --------------------------------------------------------

void ServiceManager::HandleChannel(const std::u16string& key, int fd, bool drain) {
    auto found = m_records.find(key);
    // The caller's descriptor may be out of date, because an event handled just before can have
    // closed or replaced this channel.
    if (found == m_records.end() || found->second.channel.Fd() != fd) {
        return;
    }
    ServiceRecord& record = found->second;
    // A bounded batch, so that one busy service cannot starve the others.
    for (int i = 0; (drain || i < 64) && record.channel.IsOpen(); ++i) {
        std::vector<uint8_t> bytes;
        bool closed = false;
        Status status = record.channel.Receive(bytes, MaxMessageBytes, true, &closed);
        if (closed) {
            // The process is ending; its end settles the rest.
            record.channel.Close();
            record.connected = false;
            return;
        }
        if (status == Status::NoData) {
            return;
        }
        ChannelMessage message;
        if (!Succeeded(status) || !Succeeded(DecodeChannelMessage(bytes, message))) {
            DaemonLog("service %s sent a malformed message", ToUtf8(record.name).c_str());
            continue;
        }
        HandleChannelMessage(record, message);
    }
}

void ServiceManager::HandleChannelMessage(ServiceRecord& record, const ChannelMessage& message) {
    switch (message.kind) {
    case MessageKind::DispatcherHello: {
        // A second hello is ignored, so the start parameters go out once per run.
        if (record.connected) {
            return;
        }
        record.connected = true;
        ChannelMessage start;
        start.kind = MessageKind::StartParameters;
        start.name = record.name;
        start.args = std::move(record.startArgs);
        record.startArgs.clear();
        // Never wait on a service: one that does not read must not stall the rest.
        record.channel.Send(EncodeChannelMessage(start), true);
        // The start counts as done at the hello, whatever state the service reports later.
        // Clearing the flag also takes the start deadline out of HandleTimeouts.
        if (record.startPending) {
            record.startPending = false;
            Answer(record.startClient, MessageKind::ReplyStatus, Status::Success);
        }
        return;
    }
    case MessageKind::StatusReport:
        // A report counts only after the hello and only with a state from ServiceStopped to
        // ServicePaused, so the rest of the manager need not expect other values.
        if (!record.connected || message.record.currentState < ServiceStopped ||
            message.record.currentState > ServicePaused) {
            DaemonLog("service %s sent a status out of turn", ToUtf8(record.name).c_str());
            return;
        }
        record.status = message.record;
        if (record.status.currentState == ServiceStopped) {
            // A stopped service takes no controls, whatever its report claims. stopReported makes
            // HandleExit keep this status with the service's own exit code.
            record.status.controlsAccepted = 0;
            record.stopReported = true;
            if (record.markedForDelete) {
                m_database.Remove(record.name);
                DaemonLog("service %s deleted, as marked", ToUtf8(record.name).c_str());
            }
        }
        // A service that was still starting when shutdown began could not be asked then; its later
        // reports give it another chance.
        if (m_shuttingDown) {
            SendShutdownControl(record);
        }
        return;
    case MessageKind::ControlDone:
        // Only the answer to the control at the head counts. If control 7 timed out and 8 is now
        // on its way, a late answer to 7 matches nothing and is dropped.
        if (!record.controls.empty() && record.controls.front().sequence != 0 &&
            record.controls.front().sequence == message.sequence) {
            const Status result = message.status == Status::Success
                                      ? Status::Success
                                      : Status::ServiceCannotAcceptControl;
            Answer(record.controls.front().clientId, MessageKind::ReplyServiceStatus, result,
                   &record.status);
            record.controls.pop_front();
            SendNextControl(record);
        }
        return;
    default:
        DaemonLog("service %s sent a message not meant for the manager",
                  ToUtf8(record.name).c_str());
        return;
    }
}

void ServiceManager::SendNextControl(ServiceRecord& record) {
    // Sequence 0 marks a control that has not been sent. With a pause sent as 7 and a stop waiting
    // behind it the loop does nothing; once 7 is answered and removed, the stop is at the head and
    // goes out as the next number.
    while (!record.controls.empty() && record.controls.front().sequence == 0) {
        PendingControl& head = record.controls.front();
        const uint32_t state = record.status.currentState;
        Status refusal = Status::Success;
        if (state == ServiceStopped) {
            refusal = Status::ServiceNotActive;
        } else if (!record.connected || state == ServiceStartPending ||
                   state == ServiceStopPending || !Accepts(record.status, head.control)) {
            // The state changed while the control waited its turn.
            refusal = Status::ServiceCannotAcceptControl;
        }
        if (Succeeded(refusal)) {
            head.sequence = m_nextSequence++;
            // After a wrap the counter skips 0, which would make a sent control look unsent.
            if (m_nextSequence == 0) {
                m_nextSequence = 1;
            }
            head.deadline = DaemonClock::now() + std::chrono::milliseconds(m_timeouts.controlMs);
            ChannelMessage control;
            control.kind = MessageKind::Control;
            control.sequence = head.sequence;
            control.control = head.control;
            if (Succeeded(record.channel.Send(EncodeChannelMessage(control), true))) {
                return;
            }
            refusal = Status::ServiceCannotAcceptControl;
        }
        // A refused control is answered and removed at once, and the loop tries the next, so one
        // refusal does not block those behind it.
        Answer(head.clientId, MessageKind::ReplyServiceStatus, refusal, &record.status);
        record.controls.pop_front();
    }
}

void ServiceManager::HandleExit(int pid, int waitStatus) {
    for (auto& [key, record] : m_records) {
        if (record.pid != pid) {
            continue;
        }
        LogExit(record.name, waitStatus);
        // What the service said before it ended still counts: its last
        // report and the answer to a control may wait unread.
        if (record.channel.IsOpen()) {
            // Drain mode lifts the limit of 64 messages, because the channel is closed just below
            // and what is left in it would be lost.
            HandleChannel(key, record.channel.Fd(), true);
        }
        record.pid = 0;
        record.channel.Close();
        record.connected = false;
        // An end without a stopped report counts as an abort, even when the process exited with
        // status 0.
        if (!record.stopReported) {
            record.status = StoppedStatus(record.status.serviceType, Code(Status::ProcessAborted));
        }
        // SettleStopped may erase the entry that owns this key, so it gets a copy, and the loop is
        // left straight afterwards.
        const std::u16string settled = key;
        SettleStopped(settled);
        return;
    }
    // No record has this pid, so it may be a process that a restart or a start timeout left
    // behind. An unknown pid changes nothing.
    m_detached.erase(std::remove(m_detached.begin(), m_detached.end(), pid), m_detached.end());
}

void ServiceManager::SettleStopped(const std::u16string& key) {
    auto found = m_records.find(key);
    if (found == m_records.end()) {
        return;
    }
    ServiceRecord& record = found->second;
    // The service ended before its hello. HandleTimeouts puts the timeout code into the status
    // beforehand, and that tells a late service from one that died on its own.
    if (record.startPending) {
        record.startPending = false;
        Answer(record.startClient, MessageKind::ReplyStatus,
               record.status.exitCode == Code(Status::ServiceRequestTimeout)
                   ? Status::ServiceRequestTimeout
                   : Status::ProcessAborted);
    }
    for (const auto& pending : record.controls) {
        // A stop that ends in the service's end did what it asked for.
        const bool stopped = pending.sequence != 0 &&
                             (pending.control == ControlStop || pending.control == ControlShutdown);
        // A stop that was sent gets Success; one still queued never reached the service and gets
        // ServiceNotActive, as do the other controls.
        Answer(pending.clientId, MessageKind::ReplyServiceStatus,
               stopped ? Status::Success : Status::ServiceNotActive, &record.status);
    }
    record.controls.clear();
    if (record.markedForDelete) {
        m_database.Remove(record.name);
        Detach(record);
        // This ends the life of the record, so references to it are invalid from here on.
        m_records.erase(found);
    }
}

// Separates a process from its record without ending it. The pid moves to m_detached, where it
// still counts for HasProcesses until HandleExit sees it end.
void ServiceManager::Detach(ServiceRecord& record) {
    if (record.pid != 0) {
        m_detached.push_back(record.pid);
    }
    record.pid = 0;
    record.channel.Close();
    record.connected = false;
}

void ServiceManager::HandleTimeouts(DaemonClock::time_point now) {
    std::vector<std::u16string> abandoned;
    for (auto& [key, record] : m_records) {
        if (record.startPending && now >= record.startDeadline) {
            DaemonLog("service %s did not connect in time; ended", ToUtf8(record.name).c_str());
            ::kill(record.pid, SIGKILL);
            record.status =
                StoppedStatus(record.status.serviceType, Code(Status::ServiceRequestTimeout));
            // The process has been killed but not yet reaped. Marking the stop as reported keeps
            // the timeout status, and Detach comes after the kill because it sets the pid to 0,
            // which kill would take for the manager's own process group.
            record.stopReported = true;
            Detach(record);
            // SettleStopped can erase records, which must not happen while this loop walks the
            // map, so the keys are collected first.
            abandoned.push_back(key);
            continue;
        }
        if (!record.controls.empty() && record.controls.front().sequence != 0 &&
            now >= record.controls.front().deadline) {
            // Only the waiting client is released; the service keeps running and the next control
            // gets its turn.
            Answer(record.controls.front().clientId, MessageKind::ReplyServiceStatus,
                   Status::ServiceRequestTimeout, &record.status);
            record.controls.pop_front();
            SendNextControl(record);
        }
    }
    for (const auto& key : abandoned) {
        SettleStopped(key);
    }
}

// Gives the earliest moment at which HandleTimeouts has work, or nothing when no service is being
// waited for. Of each queue only the head counts, and only once sent, since a deadline is set at
// sending.
std::optional<DaemonClock::time_point> ServiceManager::NextDeadline() const {
    std::optional<DaemonClock::time_point> next;
    auto consider = [&next](DaemonClock::time_point t) {
        if (!next || t < *next) {
            next = t;
        }
    };
    for (const auto& [key, record] : m_records) {
        if (record.startPending) {
            consider(record.startDeadline);
        }
        if (!record.controls.empty() && record.controls.front().sequence != 0) {
            consider(record.controls.front().deadline);
        }
    }
    return next;
}

// Pairs each open descriptor with its record's key, which is what HandleChannel expects back. The
// list goes stale as soon as a channel opens or closes.
std::vector<std::pair<int, std::u16string>> ServiceManager::Channels() const {
    std::vector<std::pair<int, std::u16string>> channels;
    for (const auto& [key, record] : m_records) {
        if (record.channel.IsOpen()) {
            channels.emplace_back(record.channel.Fd(), key);
        }
    }
    return channels;
}

// --- Shutdown ------------------------------------------------------------------

void ServiceManager::BeginShutdown() {
    // The flag is set first: from then on Launch refuses, and each accepted status report leads
    // back to SendShutdownControl.
    m_shuttingDown = true;
    for (auto& [key, record] : m_records) {
        SendShutdownControl(record);
    }
    // Detached processes have no channel left, so a signal is the only way to ask them.
    for (int pid : m_detached) {
        ::kill(pid, SIGTERM);
    }
}

void ServiceManager::SendShutdownControl(ServiceRecord& record) {
    if (record.shutdownHandled || record.pid == 0) {
        return;
    }
    const uint32_t state = record.status.currentState;
    if (state == ServiceStopped || state == ServiceStopPending) {
        record.shutdownHandled = true; // already on its way out
        return;
    }
    if (!record.connected || state == ServiceStartPending) {
        return; // asked again at its next report
    }
    // Set before anything is sent, so that the reports which follow do not queue a second request.
    record.shutdownHandled = true;
    uint32_t control = 0;
    // Shutdown is preferred when the service takes both; a service that takes only stop gets a
    // stop.
    if (record.status.controlsAccepted & AcceptShutdown) {
        control = ControlShutdown;
    } else if (record.status.controlsAccepted & AcceptStop) {
        control = ControlStop;
    } else {
        // A service that takes no control is told the Linux way.
        ::kill(record.pid, SIGTERM);
        return;
    }
    PendingControl pending;
    pending.control = control;
    // The request joins the end of the queue, so a control already on its way is answered or times
    // out before it is sent.
    record.controls.push_back(pending);
    SendNextControl(record);
}

bool ServiceManager::HasProcesses() const {
    if (!m_detached.empty()) {
        return true;
    }
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const auto& entry) { return entry.second.pid != 0; });
}

void ServiceManager::KillProcesses() {
    for (const auto& [key, record] : m_records) {
        // Records keep their pid here. HandleExit clears it once the process has been reaped, so
        // HasProcesses stays true until then.
        if (record.pid != 0) {
            DaemonLog("service %s did not stop in time; killed", ToUtf8(record.name).c_str());
            ::kill(record.pid, SIGKILL);
        }
    }
    for (int pid : m_detached) {
        ::kill(pid, SIGKILL);
    }
}

} // namespace platform::scm
