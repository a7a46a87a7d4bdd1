// The manager's connection slots: who may hold them and for how long, and
// what a client that finds none free is told.
#include "ManagerFixture.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ScmSocket.h"
#include "platform/scm/ServiceRights.h"

#include <chrono>
#include <csignal>
#include <grp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// Uids of no account: root may take any, and the manager sees them as
// users who are no administrators.
constexpr uint32_t kFirstUid = 70001;
constexpr uint32_t kNoGroup = 65534;

// Sends an OpenManager on the socket and reads the answer's status.
Status AskOpenManager(const scm::ScmSocket& socket) {
    scm::Request request;
    request.kind = scm::MessageKind::OpenManager;
    request.access = ManagerReadAccess;
    Status s = socket.Send(scm::EncodeRequest(request));
    std::vector<uint8_t> bytes;
    scm::Reply reply;
    if (!Succeeded(s) || !Succeeded(s = socket.Receive(bytes, scm::MaxMessageBytes)) ||
        !Succeeded(s = scm::DecodeReply(bytes, reply))) {
        return s;
    }
    return reply.status;
}

// A child as `uid` that holds `count` connections, each of which has asked
// once and been answered. It writes one byte when they all stand and stays
// until killed.
pid_t HoldConnections(uint32_t uid, int count, int& ready) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) < 0 || ::setgid(kNoGroup) < 0 || ::setuid(uid) < 0) {
            ::_exit(2);
        }
        std::vector<scm::ScmSocket> sockets(static_cast<size_t>(count));
        for (auto& socket : sockets) {
            if (!Succeeded(scm::ScmSocket::Connect(scm::ManagerSocketPath(), socket)) ||
                !Succeeded(AskOpenManager(socket))) {
                ::_exit(3);
            }
        }
        const char byte = 'r';
        if (::write(fds[1], &byte, 1) != 1) {
            ::_exit(4);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    ready = fds[0];
    return pid;
}

// The status of an OpenServiceManager made by a child as `uid`.
uint32_t OpenManagerAs(uint32_t uid) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) < 0 || ::setgid(kNoGroup) < 0 || ::setuid(uid) < 0) {
            ::_exit(2);
        }
        ServiceHandle manager;
        const uint32_t code = Code(OpenServiceManager(u"", ManagerReadAccess, manager));
        ::_exit(::write(fds[1], &code, sizeof code) == sizeof code ? 0 : 3);
    }
    ::close(fds[1]);
    uint32_t code = 0xFFFFFFFF;
    EXPECT_EQ(::read(fds[0], &code, sizeof code), static_cast<ssize_t>(sizeof code));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return code;
}

// Whether the manager has closed the socket: a read that sees its end.
bool ClosedByManager(const scm::ScmSocket& socket) {
    char byte = 0;
    return ::recv(socket.Fd(), &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

class ManagerSlots : public ManagerFixture {};

// A connection that asked once used to keep its slot for as long as it
// stayed open; now the idle time counts after every answer too.
TEST_F(ManagerSlots, AConnectionIdleAfterItsRequestsIsClosed) {
    ASSERT_EQ(StopDaemon(), 0);
    StartDaemon({"--idle-timeout-ms", "300", "--silent-timeout-ms", "5000"});
    scm::ScmSocket idle;
    scm::ScmSocket busy;
    ASSERT_EQ(scm::ScmSocket::Connect(scm::ManagerSocketPath(), idle), Status::Success);
    ASSERT_EQ(scm::ScmSocket::Connect(scm::ManagerSocketPath(), busy), Status::Success);
    ASSERT_EQ(AskOpenManager(idle), Status::Success);
    // The one that keeps asking, every 100 ms for 1.5 s, stays.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        ASSERT_EQ(AskOpenManager(busy), Status::Success);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(WaitUntil([&] { return ClosedByManager(idle); }, 10000));
    EXPECT_EQ(AskOpenManager(busy), Status::Success);
}

// Accounts that are no administrators hold half the slots together, 16
// each: eight accounts of 16 connections fill their half. A ninth is told
// the manager is busy (not that none runs), and an administrator is served.
TEST_F(ManagerSlots, OtherAccountsTogetherHoldHalfTheSlotsAndTheRestAreToldBusy) {
    std::vector<pid_t> holders;
    for (uint32_t i = 0; i < 8; ++i) {
        int ready = -1;
        holders.push_back(HoldConnections(kFirstUid + i, 16, ready));
        char byte = 0;
        ASSERT_EQ(::read(ready, &byte, 1), 1) << "holder " << i;
        ::close(ready);
    }
    EXPECT_EQ(OpenManagerAs(kFirstUid + 8), Code(Status::RpcServerTooBusy));
    EXPECT_TRUE(OpenManager().IsOpen());
    // One of them leaving frees slots for the ninth.
    ::kill(holders.back(), SIGKILL);
    ::waitpid(holders.back(), nullptr, 0);
    holders.pop_back();
    EXPECT_TRUE(WaitUntil([] { return OpenManagerAs(kFirstUid + 8) == 0; }, 10000));
    for (pid_t pid : holders) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}
