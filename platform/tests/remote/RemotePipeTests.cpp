// CallNamedPipe on "\\COMPUTER\pipe\NAME" of a second computer.
#include "RemoteFixture.h"

#include "platform/pipes/NamedPipe.h"

#include <chrono>
#include <cstring>
#include <sys/wait.h>
#include <thread>

using namespace platform;

namespace {

class RemotePipe : public RemoteFixture {
protected:
    // Starts BETA's pipe server for `count` calls and waits until it serves.
    pid_t StartServer(const std::string& name, int count) {
        const std::string log = m_beta + "/pipe-server.log";
        const pid_t pid = remotetest::Spawn(
            {remotetest::Program("remote_pipe_server"), name, std::to_string(count)}, log, m_beta);
        for (int i = 0; i < 500; ++i) {
            if (remotetest::ReadFile(log).find("ready") != std::string::npos) {
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the pipe server did not start: " << remotetest::ReadFile(log);
        return pid;
    }
};

TEST_F(RemotePipe, ACallReachesTheSecondComputersPipe) {
    const pid_t server = StartServer("kvremote", 2);
    char reply[80] = {};
    uint32_t read = 0;
    ASSERT_EQ(CallNamedPipe(u"\\\\BETA\\pipe\\kvremote", "hello", 5, reply, sizeof reply, read, 0),
              Status::Success);
    EXPECT_EQ(std::string(reply, read), "reply to hello");
    // A reply longer than the buffer: its start, and MoreData.
    char small[4] = {};
    EXPECT_EQ(CallNamedPipe(u"\\\\beta\\PIPE\\KVREMOTE", "x", 1, small, sizeof small, read, 0),
              Status::MoreData);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(small, 4), "repl");
    int status = 0;
    EXPECT_EQ(::waitpid(server, &status, 0), server);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RemotePipe, APipeOnlyTheSecondComputerServesIsNotLocal) {
    const pid_t server = StartServer("onlybeta", 1);
    char reply[80];
    uint32_t read = 0;
    EXPECT_EQ(CallNamedPipe(u"\\\\.\\pipe\\onlybeta", "x", 1, reply, sizeof reply, read, 100),
              Status::NotFound);
    EXPECT_EQ(CallNamedPipe(u"\\\\BETA\\pipe\\nosuchpipe", "x", 1, reply, sizeof reply, read, 100),
              Status::NotFound);
    EXPECT_EQ(CallNamedPipe(u"\\\\BETA\\pipe\\onlybeta", "x", 1, reply, sizeof reply, read, 0),
              Status::Success);
    ::waitpid(server, nullptr, 0);
    EXPECT_EQ(
        CallNamedPipe(u"\\\\NOWHERE.invalid\\pipe\\kelvand2", "x", 1, reply, sizeof reply, read, 0),
        Status::Unreachable);
}

} // namespace
