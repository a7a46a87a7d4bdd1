#include "PipeFixture.h"

#include "platform/pipes/NamedPipeClient.h"
#include "platform/sync/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace platform;

namespace {

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\cooperative";

Status Notify(uint32_t timeoutMs) {
    unsigned char request[80] = {};
    unsigned char reply[160] = {};
    uint32_t n = 0;
    return CallNamedPipe(kPipe, request, sizeof request, reply, sizeof reply, n, timeoutMs);
}

class CooperativeBlockingTest : public PipeFixture {};

// The service's listener is a worker of the layer: a pause suspends it and
// a stop ends it while it waits in Connect or Read.
TEST_F(CooperativeBlockingTest, ConnectAndReadHonourSuspendAndTerminate) {
    std::unique_ptr<NamedPipeServer> server;
    ASSERT_EQ(NamedPipeServer::Create(kPipe, 1, 0, 0, 200, nullptr, server), Status::Success);
    auto listener = Thread::Start([&server]() -> uint32_t {
        for (;;) {
            if (!Succeeded(server->Connect())) {
                return 1;
            }
            unsigned char buffer[160];
            uint32_t n = 0;
            server->Read(buffer, sizeof buffer, n);
            server->Write(buffer, sizeof buffer, n);
            server->Disconnect();
        }
    });
    ASSERT_TRUE(listener);
    EXPECT_EQ(Notify(2000), Status::Success);

    // Suspended while it waits for a client: clients wait, and time out.
    ASSERT_EQ(listener->Suspend(), Status::Success);
    EXPECT_EQ(Notify(300), Status::Timeout);
    // A client that waits across the resume is served after it.
    Status late = Status::Failed;
    std::thread client([&late] { late = Notify(5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(listener->Resume(), Status::Success);
    client.join();
    EXPECT_EQ(late, Status::Success);

    // Ended while it reads from a client that never writes.
    std::unique_ptr<NamedPipeClient> silent;
    ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, silent), Status::Success);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(listener->Terminate(7), Status::Success);
    EXPECT_EQ(WaitForObject(*listener, 2000).status, WaitStatus::Signalled);
    EXPECT_EQ(listener->ExitCode(), 7u);

    // The pipe stays usable: its owner disconnects the client and serves on.
    EXPECT_EQ(server->Disconnect(), Status::Success);
    char buffer[8];
    uint32_t n = 0;
    EXPECT_EQ(silent->Read(buffer, sizeof buffer, n), Status::PipeNotConnected);
    EchoServer echo(*server, kPipe, 1);
    EXPECT_EQ(Notify(2000), Status::Success);
}

} // namespace
