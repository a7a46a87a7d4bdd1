/*
 * Runs a service program's end of the control channel. StartServiceDispatcher takes the channel
 * from the environment, makes one dispatcher current for the process, exchanges hello and start
 * parameters with the manager, then runs the service's main on a second thread while the calling
 * thread polls for controls. The service's code reaches the same dispatcher through the global
 * pointer to register a handler and report its states. Flags set under m_lock, followed by a byte
 * on the wake socket, tell the polling thread when it may end.
 */
#include "platform/scm/ServiceDispatcher.h"

#include "platform/common/Text.h"
#include "platform/scm/ScmProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <thread>

namespace platform {

namespace {

// The manager sends the start parameters as soon as it hears from us.
constexpr uint32_t StartParametersTimeoutMs = 30000;

std::mutex g_currentLock;
std::shared_ptr<ServiceDispatcher> g_current; // guarded by g_currentLock

// The channel's descriptor from the environment, or -1 when it names none.
int ChannelFromEnvironment() {
    const char* text = std::getenv(scm::ChannelEnvironment);
    if (text == nullptr || *text == '\0') {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(text, &end, 10);
    // Trailing text is refused as well as a bad range: "7" gives 7, while "7x", "-1" and "70000"
    // give -1. errno catches numbers too large for a long.
    if (errno != 0 || *end != '\0' || fd < 0 || fd > 65535) {
        return -1;
    }
    return static_cast<int>(fd);
}

} // namespace

ServiceDispatcher::ServiceDispatcher(scm::ScmSocket channel, scm::ScmSocket wakeSender,
                                     scm::ScmSocket wakeReceiver)
    : m_channel(std::move(channel)), m_wakeSender(std::move(wakeSender)),
      m_wakeReceiver(std::move(wakeReceiver)) {}

// Hands out a shared pointer, so a thread still inside a report keeps the dispatcher alive after
// Run has cleared g_current.
std::shared_ptr<ServiceDispatcher> ServiceDispatcher::Current() {
    std::lock_guard<std::mutex> guard(g_currentLock);
    return g_current;
}

Status ServiceDispatcher::Run(const std::u16string& serviceName, ServiceMainRoutine main) {
    if (!main) {
        return Status::InvalidParameter;
    }
    scm::ScmSocket channel;
    if (!Succeeded(scm::ScmSocket::Adopt(ChannelFromEnvironment(), channel))) {
        return Status::DispatcherNotConnected;
    }
    // The programs this service starts must not take the number for a channel.
    ::unsetenv(scm::ChannelEnvironment);
    scm::ScmSocket wakeSender;
    scm::ScmSocket wakeReceiver;
    if (!Succeeded(scm::ScmSocket::Pair(wakeSender, wakeReceiver))) {
        return Status::ServiceNoThread;
    }
    auto dispatcher = std::make_shared<ServiceDispatcher>(std::move(channel), std::move(wakeSender),
                                                          std::move(wakeReceiver));
    {
        // Test and assignment share one lock, so of two simultaneous calls only one can become
        // current.
        std::lock_guard<std::mutex> guard(g_currentLock);
        if (g_current) {
            return Status::ServiceAlreadyRunning;
        }
        g_current = dispatcher;
    }
    Status status = dispatcher->Serve(serviceName, main);
    // Reached after a failed handshake too, so g_current does not outlast the call that set it.
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_current.reset();
    return status;
}

Status ServiceDispatcher::Serve(const std::u16string& tableName, const ServiceMainRoutine& main) {
    m_tableName = tableName;
    scm::ChannelMessage hello;
    hello.kind = scm::MessageKind::DispatcherHello;
    // Only the name sent is cut to the protocol's limit; RegisterHandler compares with the full
    // m_tableName.
    hello.name = tableName.substr(0, scm::MaxServiceNameUnits);
    if (!Succeeded(m_channel.Send(scm::EncodeChannelMessage(hello)))) {
        return Status::DispatcherNotConnected;
    }
    m_channel.SetReceiveTimeout(StartParametersTimeoutMs);
    std::vector<uint8_t> bytes;
    scm::ChannelMessage start;
    if (!Succeeded(m_channel.Receive(bytes, scm::MaxMessageBytes)) ||
        !Succeeded(scm::DecodeChannelMessage(bytes, start)) ||
        start.kind != scm::MessageKind::StartParameters) {
        return Status::DispatcherNotConnected;
    }
    // The limit was for the start message alone; from here on the poll below does the waiting,
    // without a timeout.
    m_channel.SetReceiveTimeout(0);
    m_serviceName = start.name;

    std::vector<std::u16string> args;
    args.push_back(start.name);
    args.insert(args.end(), start.args.begin(), start.args.end());
    // main can be captured by reference because this function joins the thread before it returns.
    // Both names are set before the thread starts, so RegisterHandler can read them from there
    // without m_lock.
    std::thread serviceThread([this, &main, args = std::move(args)] {
        main(args);
        {
            // The flag is set before the wake byte is sent. Had the serving thread tested Finished
            // just before, the byte still waits in the socket and ends its next poll at once.
            std::lock_guard<std::mutex> guard(m_lock);
            m_mainReturned = true;
        }
        Wake();
    });

    bool managerGone = false;
    // Both conditions are needed: a service may report stopped while its main is still cleaning
    // up, and a main that returns early leaves the service running under its handler.
    while (!Finished()) {
        pollfd fds[2] = {{m_wakeReceiver.Fd(), POLLIN, 0}, {m_channel.Fd(), POLLIN, 0}};
        // Once the manager is gone only the wake socket is polled. A channel that has hung up
        // would make every poll return at once and the loop would spin.
        const int ready = ::poll(fds, managerGone ? 1 : 2, -1);
        if (ready < 0) {
            continue; // interrupted by a signal
        }
        if (fds[0].revents & POLLIN) {
            std::vector<uint8_t> ignored;
            m_wakeReceiver.Receive(ignored, 16, true);
        }
        // A hang-up or error also leads to Receive, which tells through `closed` whether the
        // manager has gone.
        if (managerGone || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        bool closed = false;
        Status received = m_channel.Receive(bytes, scm::MaxMessageBytes, true, &closed);
        if (closed) {
            managerGone = true;
            OnManagerGone();
            continue;
        }
        scm::ChannelMessage message;
        if (Succeeded(received) && Succeeded(scm::DecodeChannelMessage(bytes, message)) &&
            message.kind == scm::MessageKind::Control) {
            DeliverControl(message.sequence, message.control);
        }
        // Anything else on the channel is not meant for a dispatcher; drop it.
    }
    // Finished has seen main return, so the thread has at most its wake byte left to send.
    serviceThread.join();
    return Status::Success;
}

// Runs the handler on the serving thread and answers with the sequence number of the control, so
// the manager can match the two. No further control is read until the handler returns.
void ServiceDispatcher::DeliverControl(uint32_t sequence, uint32_t control) {
    ServiceHandlerRoutine handler;
    {
        // The handler is copied and then called without the lock: it may call SetServiceStatus,
        // which takes m_lock itself and would otherwise deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        handler = m_handler;
    }
    scm::ChannelMessage done;
    done.kind = scm::MessageKind::ControlDone;
    done.sequence = sequence;
    if (handler) {
        handler(control);
    } else {
        done.status = Status::ServiceCannotAcceptControl;
    }
    m_channel.Send(scm::EncodeChannelMessage(done));
}

void ServiceDispatcher::OnManagerGone() {
    ServiceHandlerRoutine handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A service that has stopped, or whose last report did not accept stop, is left alone; the
        // loop then waits for it to finish by itself.
        if (m_stopped || !(m_accepted & AcceptStop)) {
            return;
        }
        handler = m_handler;
    }
    // Nobody could control the service any more; it would run on forever.
    if (handler) {
        handler(ControlStop);
    }
}

void ServiceDispatcher::Wake() {
    m_wakeSender.Send({1}, true);
}

bool ServiceDispatcher::Finished() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped && m_mainReturned;
}

Status ServiceDispatcher::RegisterHandler(const std::u16string& serviceName,
                                          ServiceHandlerRoutine handler,
                                          ServiceStatusHandle& handle) {
    // An empty handler is refused here, so an empty m_handler means that none has been registered
    // yet.
    if (!handler) {
        return Status::InvalidParameter;
    }
    // The manager ignores the table's name for a service in a process of its
    // own, so either name is this service.
    if (!EqualsNoCase(serviceName, m_tableName) && !EqualsNoCase(serviceName, m_serviceName)) {
        return Status::ServiceDoesNotExist;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_handler = std::move(handler);
    // The handle is the dispatcher's own address, which ReportStatus compares with `this`.
    handle.value = reinterpret_cast<uintptr_t>(this);
    return Status::Success;
}

Status ServiceDispatcher::ReportStatus(ServiceStatusHandle handle,
                                       const ServiceStatusRecord& status) {
    if (handle.value != reinterpret_cast<uintptr_t>(this)) {
        return Status::InvalidHandle;
    }
    // Valid states run from 1 to 7, so a default-constructed record, whose state is 0, is refused
    // before anything is sent.
    if (status.currentState < ServiceStopped || status.currentState > ServicePaused) {
        return Status::InvalidParameter;
    }
    scm::ChannelMessage report;
    report.kind = scm::MessageKind::StatusReport;
    report.record = status;
    Status sent = m_channel.Send(scm::EncodeChannelMessage(report));
    // Only after the report has left may the serving thread finish; else the
    // program could end before the manager has heard it stopped.
    {
        // Recorded even if the send failed. After the manager has gone, a stopped report must
        // still let Serve end.
        std::lock_guard<std::mutex> guard(m_lock);
        m_accepted = status.controlsAccepted;
        if (status.currentState == ServiceStopped) {
            m_stopped = true;
        }
    }
    if (status.currentState == ServiceStopped) {
        Wake();
    }
    return Succeeded(sent) ? Status::Success : Status::InvalidHandle;
}

// --- The service program's operations ------------------------------------------

Status StartServiceDispatcher(const std::u16string& serviceName, ServiceMainRoutine main) {
    Status status = ServiceDispatcher::Run(serviceName, std::move(main));
    return Succeeded(status) ? status : Fail(status);
}

Status RegisterServiceHandler(const std::u16string& serviceName, ServiceHandlerRoutine handler,
                              ServiceStatusHandle& handle) {
    auto dispatcher = ServiceDispatcher::Current();
    if (!dispatcher) {
        return Fail(Status::DispatcherNotConnected);
    }
    Status status = dispatcher->RegisterHandler(serviceName, std::move(handler), handle);
    return Succeeded(status) ? status : Fail(status);
}

Status SetServiceStatus(ServiceStatusHandle handle, const ServiceStatusRecord& status) {
    auto dispatcher = ServiceDispatcher::Current();
    if (!dispatcher) {
        return Fail(Status::InvalidHandle);
    }
    Status result = dispatcher->ReportStatus(handle, status);
    return Succeeded(result) ? result : Fail(result);
}

} // namespace platform
