// garbage_service: a service program that first sends malformed and
// out-of-turn messages on its control channel, then behaves: it reports
// running and stops on the stop control. The manager's tests use it to show
// that a misbehaving service cannot upset the manager.
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ScmSocket.h"
#include "platform/scm/ServiceControl.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace platform;

std::mutex g_lock;
std::condition_variable g_stopped;
bool g_stop = false;
ServiceStatusHandle g_handle;

void Report(uint32_t state) {
    ServiceStatusRecord status;
    status.serviceType = ServiceOwnProcess;
    status.currentState = state;
    status.controlsAccepted = state == ServiceRunning ? AcceptStop : 0;
    SetServiceStatus(g_handle, status);
}

void Handle(uint32_t control) {
    if (control == ControlStop) {
        Report(ServiceStopPending);
        std::lock_guard<std::mutex> guard(g_lock);
        g_stop = true;
        g_stopped.notify_all();
    }
}

void ServiceMain(const std::vector<std::u16string>& args) {
    RegisterServiceHandler(args[0], Handle, g_handle);
    Report(ServiceRunning);
    std::unique_lock<std::mutex> lock(g_lock);
    g_stopped.wait(lock, [] { return g_stop; });
    lock.unlock();
    Report(ServiceStopped);
}

// Sends what no dispatcher should, on the channel the manager gave us.
void SendGarbage() {
    const char* text = std::getenv(scm::ChannelEnvironment);
    scm::ScmSocket channel;
    if (!text || !Succeeded(scm::ScmSocket::Adopt(std::atoi(text), channel))) {
        return;
    }
    scm::ChannelMessage early;
    early.kind = scm::MessageKind::StatusReport; // before the hello
    early.record.currentState = ServiceRunning;
    scm::ChannelMessage stray;
    stray.kind = scm::MessageKind::ControlDone; // for a control never sent
    stray.sequence = 4711;
    scm::ChannelMessage foreign;
    foreign.kind = scm::MessageKind::StartParameters; // the manager's own kind
    const std::vector<std::vector<uint8_t>> messages = {
        {},
        {1, 2, 3},
        std::vector<uint8_t>(5000, 0xEE),
        scm::EncodeChannelMessage(early),
        scm::EncodeChannelMessage(stray),
        scm::EncodeChannelMessage(foreign),
    };
    for (const auto& message : messages) {
        channel.Send(message);
    }
    channel.Release(); // the dispatcher takes it over
}

} // namespace

int main() {
    SendGarbage();
    Status status = StartServiceDispatcher(u"garbage_service", ServiceMain);
    if (!Succeeded(status)) {
        std::printf("dispatcher: %u\n", Code(status));
        return 3;
    }
    return 0;
}
