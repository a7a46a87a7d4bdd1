// The service control manager of a second computer: its own platformd,
// reached through the bridge, with the handles of the local calls.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/scm/ServiceControl.h"

#include <chrono>
#include <thread>

using namespace platform;

namespace {

// Drives BETA's service manager from ALPHA and checks that service calls behave as they do
// locally. SetUp brings up ALPHA's daemon and then BETA's; a test opens a manager by computer
// name, gets service handles from it and passes those to the start, query, control and delete
// calls. Starting and stopping can go on after the call returns, so the tests poll through
// WaitForState before they judge the state reached. The last test relies on the order in which
// SetUp starts the daemons.
class RemoteServices : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        StartDaemon(m_alpha);
        StartDaemon(m_beta);
    }

    // Polls every 10 ms for at most 1000 rounds, about ten seconds plus the time of the queries. A
    // timeout is not reported: the last record comes back either way, so a caller has to compare
    // currentState itself.
    ServiceStatusRecord WaitForState(const ServiceHandle& service, uint32_t state) {
        ServiceStatusRecord status;
        for (int waited = 0; waited < 10000; waited += 10) {
            if (Succeeded(QueryServiceStatus(service, status)) && status.currentState == state) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }
};

TEST_F(RemoteServices, ARemoteServiceIsRegisteredStartedQueriedStoppedAndDeleted) {
    ServiceHandle manager;
    ASSERT_EQ(OpenServiceManager(u"\\\\BETA", ManagerAllAccess, manager), Status::Success);
    ServiceConfig config;
    config.name = u"farsvc";
    config.displayName = u"A service of BETA";
    config.binaryPath = FromUtf8(remotetest::Program("test_service"));
    ServiceHandle service;
    ASSERT_EQ(CreateService(manager, config, ServiceAllAccess, service), Status::Success);
    ServiceHandle twice;
    EXPECT_EQ(CreateService(manager, config, ServiceAllAccess, twice), Status::ServiceExists);

    ASSERT_EQ(StartService(service, {u"--linger=50", u"second"}), Status::Success);
    EXPECT_EQ(WaitForState(service, ServiceRunning).currentState, ServiceRunning);
    EXPECT_EQ(StartService(service, {}), Status::ServiceAlreadyRunning);
    // The start parameters reached the service on BETA.
    const std::string trace = remotetest::ReadFile(m_beta + "/farsvc.trace");
    EXPECT_NE(trace.find("ARGS farsvc|--linger=50|second"), std::string::npos) << trace;

    ServiceConfig read;
    ASSERT_EQ(QueryServiceConfig(service, read), Status::Success);
    EXPECT_EQ(read.displayName, u"A service of BETA");

    ServiceStatusRecord status;
    ASSERT_EQ(ControlService(service, ControlStop, status), Status::Success);
    // Either state is right here, since the service may have finished stopping before the answer
    // is made.
    EXPECT_TRUE(status.currentState == ServiceStopPending || status.currentState == ServiceStopped);
    EXPECT_EQ(WaitForState(service, ServiceStopped).currentState, ServiceStopped);
    EXPECT_EQ(ControlService(service, ControlStop, status), Status::ServiceNotActive);
    EXPECT_EQ(status.currentState, ServiceStopped); // the record comes with the refusal

    // ALPHA's own manager never heard of it.
    ServiceHandle local;
    ASSERT_EQ(OpenServiceManager(u"", ManagerReadAccess, local), Status::Success);
    ServiceHandle missing;
    EXPECT_EQ(OpenService(local, u"farsvc", ServiceReadAccess, missing),
              Status::ServiceDoesNotExist);

    // Deleted while `service` is still open: the name must be gone at once, not when the handle
    // closes.
    EXPECT_EQ(DeleteService(service), Status::Success);
    ServiceHandle gone;
    EXPECT_EQ(OpenService(manager, u"farsvc", ServiceReadAccess, gone),
              Status::ServiceDoesNotExist);
}

TEST_F(RemoteServices, QueriesDoNotWaitForAStartInProgress) {
    ServiceHandle manager;
    ASSERT_EQ(OpenServiceManager(u"BETA", ManagerAllAccess, manager), Status::Success);
    ServiceConfig config;
    config.name = u"slowsvc";
    config.binaryPath = FromUtf8(remotetest::Program("test_service"));
    ServiceHandle service;
    ASSERT_EQ(CreateService(manager, config, ServiceAllAccess, service), Status::Success);
    // The start's answer comes once the service has connected; a query on
    // the same session meanwhile is answered at once.
    std::thread starter(
        [&] { EXPECT_EQ(StartService(service, {u"--linger=300"}), Status::Success); });
    ServiceStatusRecord status;
    // Only success is checked, as the state read depends on how far the start has come. EXPECT
    // rather than ASSERT matters: a return from here would destroy a joinable thread and end the
    // process.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(QueryServiceStatus(service, status), Status::Success);
    }
    starter.join();
    EXPECT_EQ(WaitForState(service, ServiceRunning).currentState, ServiceRunning);
    ASSERT_EQ(ControlService(service, ControlStop, status), Status::Success);
    WaitForState(service, ServiceStopped);
}

TEST_F(RemoteServices, AComputerWithoutAManagerIsReachableButItsManagerIsNot) {
    // BETA's daemon was started last, so it is the back entry. Taking it off the list keeps the
    // stopped pid from being handled as a running daemon later.
    remotetest::Stop(m_daemons.back());
    m_daemons.pop_back();
    ServiceHandle manager;
    EXPECT_EQ(OpenServiceManager(u"BETA", ManagerReadAccess, manager), Status::RpcUnavailable);
    EXPECT_EQ(LastError(), 1722u);
    const remotetest::RunResult ctl = remotetest::Run(
        {remotetest::Program("platformctl"), "--computer", "BETA", "sc", "query", "x"}, m_alpha);
    EXPECT_EQ(ctl.exitStatus, 1);
    EXPECT_NE(ctl.err.find("The RPC server is unavailable."), std::string::npos) << ctl.err;
    EXPECT_FALSE(manager.IsOpen());
    // BETA still has its bridge and lacks only the manager, hence RpcUnavailable above; a computer
    // that cannot be reached at all gives Unreachable.
    EXPECT_EQ(OpenServiceManager(u"GAMMA.invalid", ManagerReadAccess, manager),
              Status::Unreachable);
}

} // namespace
