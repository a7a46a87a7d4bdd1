// The service program's side outside the manager: no control channel, so the
// dispatcher fails at once, as the cron service's usage path relies on.
#include "ManagerFixture.h"

#include "platform/scm/ScmSocket.h"

#include <chrono>
#include <cstdlib>

using namespace platform;

// Setting the variable inside the loop gives each case a fresh environment, and the variable is
// removed afterwards so that later tests in this process do not inherit the last value.
TEST(ServiceDispatcher, FailsAtOnceWithoutAControlChannel) {
    struct Case {
        const char* channel; // PLATFORM_SERVICE_CHANNEL, or null for none
    };
    // Each entry fails for its own reason: "banana" is no number, "-1" is no descriptor, and "0"
    // is a well-formed number that names standard input instead of a control channel.
    const Case cases[] = {{nullptr}, {""}, {"banana"}, {"-1"}, {"999"}, {"0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel ? c.channel : "(unset)");
        if (c.channel) {
            ::setenv("PLATFORM_SERVICE_CHANNEL", c.channel, 1);
        } else {
            ::unsetenv("PLATFORM_SERVICE_CHANNEL");
        }
        // The service's main function would set this, so a false value at the end shows that the
        // dispatcher gave up before calling it.
        bool ran = false;
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(StartServiceDispatcher(u"lonely", [&](const auto&) { ran = true; }),
                  Status::DispatcherNotConnected);
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
        EXPECT_EQ(LastError(), Code(Status::DispatcherNotConnected));
        EXPECT_FALSE(ran);
    }
    ::unsetenv("PLATFORM_SERVICE_CHANNEL");

    ServiceStatusHandle handle;
    EXPECT_EQ(RegisterServiceHandler(
                  u"lonely", [](uint32_t) {}, handle),
              Status::DispatcherNotConnected);
    // The failed registration left the handle unset, so reporting a status through it ends in
    // InvalidHandle and not in a connection error.
    EXPECT_EQ(SetServiceStatus(handle, ServiceStatusRecord{}), Status::InvalidHandle);
}

TEST(ServiceDispatcher, AChannelThatIsNoSeqPacketSocketIsRefused) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::setenv("PLATFORM_SERVICE_CHANNEL", std::to_string(fds[0]).c_str(), 1);
    // The pipe's read end is an open descriptor with a valid number, so only a look at what kind
    // of descriptor it is can refuse it.
    EXPECT_EQ(StartServiceDispatcher(u"piped", [](const auto&) {}), Status::DispatcherNotConnected);
    ::unsetenv("PLATFORM_SERVICE_CHANNEL");
    ::close(fds[0]);
    ::close(fds[1]);
}

class DispatcherProgram : public ManagerFixture {};

TEST_F(DispatcherProgram, TheTestServiceRunFromAConsoleEndsAtOnce) {
    ::unsetenv("PLATFORM_SERVICE_CHANNEL");
    const auto begun = std::chrono::steady_clock::now();
    const ProgramResult result = Run(Program("test_service"), {});
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, "dispatcher: 1063\n");
}

TEST_F(DispatcherProgram, AServiceThatSendsGarbageCannotUpsetTheManager) {
    ASSERT_EQ(Register("messy", StartDemand, "garbage_service"), Status::Success);
    ServiceHandle service = Open("messy");
    ASSERT_EQ(StartService(service, {}), Status::Success);
    // The stop must wait for the running state, because a service that is still starting may
    // refuse controls.
    WaitForState("messy", ServiceRunning);
    ServiceStatusRecord status;
    ASSERT_EQ(ControlService(service, ControlStop, status), Status::Success);
    WaitForState("messy", ServiceStopped);
    // Exit code 0 together with the stopped state shows an orderly stop, and the check after it
    // shows that the manager process outlived the exchange.
    EXPECT_EQ(Query("messy").exitCode, 0u);
    EXPECT_TRUE(DaemonAlive());
}
