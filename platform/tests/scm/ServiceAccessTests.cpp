// Who may do what: the manager grants by the peer's credentials, so a user
// who is no administrator may query but change nothing, even when he
// bypasses the client's own handle checks.
#include "ManagerFixture.h"

#include "platform/common/Text.h"
#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ScmSocket.h"
#include "platform/scm/ServiceRights.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// Used both for the forked children and for the platformctl runs; the flood test makes its second
// query as 65533, so that the user who floods and the one who asks are different.
constexpr uint32_t NobodyUid = 65534;
constexpr uint32_t NogroupGid = 65534;

// Forks a child that runs as nobody, with a pipe to the parent: the parent
// gets its pid and the pipe's read end, the child 0 and the write end.
pid_t ForkAsNobody(int& end) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // fork copies unflushed stdio buffers, so output still pending in the parent could be written
    // a second time by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The order matters: setgroups and setgid need the privileges that setuid gives up, so the
        // user id goes last. All three calls need a test that runs as root; otherwise the child
        // ends here with status 2.
        if (::setgroups(0, nullptr) < 0 || ::setgid(NogroupGid) < 0 || ::setuid(NobodyUid) < 0) {
            ::_exit(2);
        }
        end = fds[1];
        return 0;
    }
    ::close(fds[1]);
    // The parent has closed its copy of the write end, so its reads meet the end of the pipe once
    // the child is gone, however the child ended.
    end = fds[0];
    return pid;
}

// Runs `body` in a child process as nobody; the statuses it collected.
std::vector<uint32_t> AsNobody(const std::function<std::vector<Status>()>& body) {
    int pipeEnd = -1;
    const pid_t pid = ForkAsNobody(pipeEnd);
    if (pid == 0) {
        // The body runs to its end before the first code is written, so a child that dies within
        // it delivers an empty list rather than a partial one.
        for (Status s : body()) {
            const uint32_t code = Code(s);
            if (::write(pipeEnd, &code, sizeof code) != sizeof code) {
                ::_exit(3);
            }
        }
        ::_exit(0);
    }
    std::vector<uint32_t> codes;
    uint32_t code = 0;
    // Reads until the pipe ends, and only then waits for the child. The other way round, a child
    // blocked on a full pipe would never exit.
    while (::read(pipeEnd, &code, sizeof code) == sizeof code) {
        codes.push_back(code);
    }
    ::close(pipeEnd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 2 means the child could not become nobody, 3 that a write to the pipe failed; a death
    // by signal fails the first half of the condition.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return codes;
}

// A request straight to the manager, past the client's handle checks.
Status RawRequest(const scm::Request& request) {
    scm::ScmSocket socket;
    Status s = scm::ScmSocket::Connect(scm::ManagerSocketPath(), socket);
    if (!Succeeded(s)) {
        return s;
    }
    if (!Succeeded(s = socket.Send(scm::EncodeRequest(request)))) {
        return s;
    }
    std::vector<uint8_t> bytes;
    scm::Reply reply;
    if (!Succeeded(s = socket.Receive(bytes, scm::MaxMessageBytes)) ||
        !Succeeded(s = scm::DecodeReply(bytes, reply))) {
        return s;
    }
    return reply.status;
}

} // namespace

class ServiceAccess : public ManagerFixture {};

TEST_F(ServiceAccess, NobodyMayQueryButNotChange) {
    ASSERT_EQ(Register("guarded"), Status::Success);
    ASSERT_EQ(StartService(Open("guarded"), {}), Status::Success);
    WaitForState("guarded", ServiceRunning);
    const std::string program = Program("test_service");

    // Runs in the child, on its copy of the parent's memory: the captured program path is readable
    // there, but only what is pushed into results gets back to the parent.
    const std::vector<uint32_t> codes = AsNobody([&] {
        std::vector<Status> results;
        ServiceHandle manager;
        results.push_back(OpenServiceManager(u"", ManagerReadAccess, manager));
        ServiceHandle full;
        results.push_back(OpenServiceManager(u"", ManagerAllAccess, full));
        ServiceHandle service;
        results.push_back(OpenService(manager, u"guarded", ServiceReadAccess, service));
        ServiceStatusRecord status;
        results.push_back(QueryServiceStatus(service, status));
        // A comparison is turned into a status so that it can travel in the same list as the
        // calls' own results.
        results.push_back(status.currentState == ServiceRunning ? Status::Success : Status::Failed);
        ServiceConfig config;
        results.push_back(QueryServiceConfig(service, config));
        // An interrogation goes through on a handle opened for reading only, while the stop sent
        // raw further down is refused.
        results.push_back(ControlService(service, ControlInterrogate, status));
        ServiceHandle writable;
        results.push_back(OpenService(manager, u"guarded", ServiceAllAccess, writable));
        ServiceHandle most;
        // Asking for the maximum is no demand for any particular right, so the open succeeds with
        // whatever the user may have; the next entry checks that the right to start is not among
        // it.
        results.push_back(OpenService(manager, u"guarded", scm::MaximumAllowed, most));
        results.push_back((most.m_access & scm::ServiceRight::Start) ? Status::Failed
                                                                     : Status::Success);

        // Past the client: the manager itself refuses.
        scm::Request request;
        // One request object serves all four messages. The name stays "guarded" throughout, and
        // the create message adds a configuration that names the new service.
        request.name = u"guarded";
        request.kind = scm::MessageKind::StartService;
        results.push_back(RawRequest(request));
        request.kind = scm::MessageKind::ControlService;
        request.control = ControlStop;
        results.push_back(RawRequest(request));
        request.kind = scm::MessageKind::DeleteService;
        results.push_back(RawRequest(request));
        request.kind = scm::MessageKind::CreateService;
        request.config.name = u"intruder";
        request.config.binaryPath = FromUtf8(program);
        results.push_back(RawRequest(request));
        return results;
    });

    // The entries follow the order of the fourteen pushes above. The denials are number 2 (all
    // access to the manager), number 8 (all access to the service) and 11 to 14 (the raw start,
    // stop, delete and create). Comparing whole vectors also fails when the child delivered too
    // few codes.
    const std::vector<uint32_t> expected = {
        Code(Status::Success),      Code(Status::AccessDenied), Code(Status::Success),
        Code(Status::Success),      Code(Status::Success),      Code(Status::Success),
        Code(Status::Success),      Code(Status::AccessDenied), Code(Status::Success),
        Code(Status::Success),      Code(Status::AccessDenied), Code(Status::AccessDenied),
        Code(Status::AccessDenied), Code(Status::AccessDenied),
    };
    EXPECT_EQ(codes, expected);
    // The refusals must have had no effect either: the service still runs, no stop (control 1)
    // turns up in its trace, and the intruder was never registered.
    EXPECT_EQ(Query("guarded").currentState, ServiceRunning);
    EXPECT_FALSE(WaitForTrace("guarded", "CONTROL 1", 200));
    ServiceHandle intruder;
    EXPECT_EQ(OpenService(OpenManager(), u"intruder", ServiceReadAccess, intruder),
              Status::ServiceDoesNotExist);
}

TEST_F(ServiceAccess, PlatformctlAsNobodyQueriesButIsRefusedTheRest) {
    ASSERT_EQ(Register("watched"), Status::Success);
    const ProgramResult query = Ctl({"sc", "query", "watched"}, NobodyUid);
    EXPECT_EQ(query.exitStatus, 0) << query.err;
    // Only the first line of the output is compared: name, state number and state name, separated
    // by tabs.
    EXPECT_EQ(query.out.substr(0, query.out.find('\n')), "watched\t1\tSTOPPED");
    // The service is stopped throughout, so being denied the stop, rather than told that the
    // service is not active, shows that rights are judged before the state.
    const std::vector<std::vector<std::string>> refused = {
        {"sc", "start", "watched"},
        {"sc", "stop", "watched"},
        {"sc", "delete", "watched"},
        {"sc", "create", "other", "--binpath", "/bin/true"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[1]);
        const ProgramResult result = Ctl(args, NobodyUid);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("Access is denied."), std::string::npos) << result.err;
    }
    EXPECT_EQ(Query("watched").currentState, ServiceStopped);
}

TEST_F(ServiceAccess, AnAdministratorGetsWhatHeAsksFor) {
    ASSERT_EQ(Register("granted"), Status::Success);
    ServiceHandle manager;
    // Generic rights are translated at the open, so the handle holds the specific rights they
    // stand for and not the generic bit: all access here, read access for the service below.
    ASSERT_EQ(OpenServiceManager(u"", 0x10000000 /* generic all */, manager), Status::Success);
    EXPECT_EQ(manager.m_access, ManagerAllAccess);
    ServiceHandle service;
    ASSERT_EQ(OpenService(manager, u"granted", 0x80000000 /* generic read */, service),
              Status::Success);
    EXPECT_EQ(service.m_access, ServiceReadAccess);
    // The same request for the maximum that left nobody without the right to start yields full
    // access for an administrator.
    ASSERT_EQ(OpenService(manager, u"granted", scm::MaximumAllowed, service), Status::Success);
    EXPECT_EQ(service.m_access, ServiceAllAccess);
}

TEST_F(ServiceAccess, NoManagerIsNotAnUnreachableComputer) {
    ServiceHandle remote;
    // The local manager is still running here, so this failure comes from the computer's name
    // alone. Once the daemon is stopped, the local open fails with a different status.
    EXPECT_EQ(OpenServiceManager(u"\\\\FARAWAY", ManagerReadAccess, remote), Status::Unreachable);
    ASSERT_EQ(StopDaemon(), 0);
    ServiceHandle local;
    EXPECT_EQ(OpenServiceManager(u"", ManagerReadAccess, local), Status::RpcUnavailable);
    EXPECT_EQ(LastError(), 1722u);
    EXPECT_FALSE(local.IsOpen());
}

TEST_F(ServiceAccess, OnlyOneManagerServesARoot) {
    // The fixture's daemon already holds this root, so the second one has to give up by itself
    // with status 1 and leave the first one serving.
    const ProgramResult second = Run(Program("platformd"), {"--root", m_root});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.err.find("another platformd"), std::string::npos) << second.err;
    EXPECT_TRUE(DaemonAlive());
    ServiceHandle manager;
    EXPECT_EQ(OpenServiceManager(u"", ManagerReadAccess, manager), Status::Success);
}

namespace {

// A local user who connects to the manager again and again and says nothing:
// a child process as nobody with `count` open connections. It writes one
// byte once they are made and ends (status 0) once the manager has closed
// every one of them.
pid_t StartSilentFlood(int count, int& ready) {
    const pid_t pid = ForkAsNobody(ready);
    if (pid == 0) {
        // The vector keeps all the connections open together until the child ends.
        std::vector<scm::ScmSocket> sockets(static_cast<size_t>(count));
        for (auto& socket : sockets) {
            if (!Succeeded(scm::ScmSocket::Connect(scm::ManagerSocketPath(), socket))) {
                ::_exit(3);
            }
        }
        // Sent only after the last connect, so a parent that has read it knows that all `count`
        // connections were made. If a connect fails, the child exits and the parent reads the end
        // of the pipe instead.
        const char byte = 'r';
        if (::write(ready, &byte, 1) != 1) {
            ::_exit(4);
        }
        for (auto& socket : sockets) {
            char c = 0;
            // Blocks until the manager closes this connection. The sockets are waited for one
            // after another, which takes no longer than the last close, since those already closed
            // return at once.
            while (::read(socket.Fd(), &c, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    return pid;
}

TEST_F(ServiceAccess, AFloodOfSilentConnectionsLocksNobodyOut) {
    ASSERT_EQ(Register("flooded"), Status::Success);
    int ready = -1;
    // The flood stays connected while the queries below run. The child is killed afterwards,
    // because by itself it would leave only when the manager had closed every connection.
    const pid_t flood = StartSilentFlood(300, ready);
    char byte = 0;
    ASSERT_EQ(::read(ready, &byte, 1), 1);
    ::close(ready);
    // Root, and another user who is no administrator, are still served.
    for (uint32_t uid : {0u, 65533u}) {
        const ProgramResult result = Ctl({"sc", "query", "flooded"}, uid);
        EXPECT_EQ(result.exitStatus, 0) << uid << ": " << result.err;
    }
    // This open is made by the test process itself, without platformctl in between.
    EXPECT_EQ(OpenManager().IsOpen(), true);
    ::kill(flood, SIGKILL);
    ::waitpid(flood, nullptr, 0);
}

TEST_F(ServiceAccess, AConnectionThatSendsNothingIsClosed) {
    // The fixture's daemon runs without this option, so it is replaced by one that gives a silent
    // connection 200 ms.
    ASSERT_EQ(StopDaemon(), 0);
    StartDaemon({"--silent-timeout-ms", "200"});
    int ready = -1;
    const pid_t flood = StartSilentFlood(10, ready);
    char byte = 0;
    ASSERT_EQ(::read(ready, &byte, 1), 1);
    ::close(ready);
    int status = -1;
    // Status 0 is reached only after all ten connections have ended. Statuses 2 to 4 would mean
    // that the child failed earlier, at changing user, connecting or reporting ready.
    ASSERT_EQ(::waitpid(flood, &status, 0), flood);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The manager goes on serving the clients that talk.
    ServiceHandle manager = OpenManager();
    ASSERT_TRUE(manager.IsOpen());
    ServiceHandle service;
    // "Does not exist" is the wanted answer: it takes a working manager to look the name up.
    EXPECT_EQ(platform::OpenService(manager, u"nothing", ServiceReadAccess, service),
              Status::ServiceDoesNotExist);
}

} // namespace
