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
        // Output is appended to this one log, so a second server started in the same test would
        // find the "ready" of the first and return too early.
        const std::string log = m_beta + "/pipe-server.log";
        const pid_t pid = remotetest::Spawn(
            {remotetest::Program("remote_pipe_server"), name, std::to_string(count)}, log, m_beta);
        // Polls 500 times with 10 ms between, so about five seconds at least before giving up.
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
    // The count has to match the calls that reach the server, here the two below; with fewer, the
    // waitpid at the end would block.
    const pid_t server = StartServer("kvremote", 2);
    char reply[80] = {};
    uint32_t read = 0;
    ASSERT_EQ(CallNamedPipe(u"\\\\BETA\\pipe\\kvremote", "hello", 5, reply, sizeof reply, read, 0),
              Status::Success);
    EXPECT_EQ(std::string(reply, read), "reply to hello");
    // A reply longer than the buffer: its start, and MoreData.
    char small[4] = {};
    // Computer, "PIPE" and pipe name are all written in another case than before and must still
    // lead to the same pipe. The cut-off reply uses up the server's second call.
    EXPECT_EQ(CallNamedPipe(u"\\\\beta\\PIPE\\KVREMOTE", "x", 1, small, sizeof small, read, 0),
              Status::MoreData);
    // On MoreData `read` tells how many bytes were put into the buffer, not how long the whole
    // reply is.
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(small, 4), "repl");
    int status = 0;
    EXPECT_EQ(::waitpid(server, &status, 0), server);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RemotePipe, APipeOnlyTheSecondComputerServesIsNotLocal) {
    // One call only: neither of the two NotFound calls may reach this server, or the successful
    // call after them would find it gone.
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
    // The .invalid domain is reserved and never resolves. A computer that cannot be found gives
    // Unreachable, unlike a missing pipe on a computer that answers, which gives NotFound.
    EXPECT_EQ(
        CallNamedPipe(u"\\\\NOWHERE.invalid\\pipe\\kelvand2", "x", 1, reply, sizeof reply, read, 0),
        Status::Unreachable);
}

// platformctl pipe call, here and on BETA, with what it prints and its exit
// status.
TEST_F(RemotePipe, PlatformctlCallsAPipeOfEitherComputer) {
    // Three calls: the first two rows of the table succeed and use one each, and the call after
    // the loop uses the last. The failing rows must not reach the server, so a new successful row
    // needs a higher count.
    const pid_t server = StartServer("kvctl", 3);
    const std::string ctl = remotetest::Program("platformctl");
    // Exit status 1 stands for a call that failed and 2 for a command line that was refused. In
    // the first row the reply "reply to hello" has 14 bytes, hence "14"; in the second no data is
    // sent, and "reply to " alone gives the length 9.
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* out; // exactly; for a failure a piece of standard error
    } cases[] = {
        {{"--computer", "BETA", "pipe", "call", "kvctl", "--data", "hello"},
         0,
         "14\t0\tThe operation completed successfully.\n"},
        {{"--computer", "beta", "pipe", "call", "\\\\.\\pipe\\KVCTL", "--timeout", "2000",
          "--json"},
         0,
         "{\"pipe\":\"\\\\\\\\beta\\\\pipe\\\\KVCTL\",\"length\":9,\"status\":0}\n"},
        {{"pipe", "call", "kvctl", "--timeout", "200"}, 1, "cannot call '\\\\.\\pipe\\kvctl'"},
        {{"--computer", "BETA", "pipe", "call", "nosuch"}, 1, "cannot find"},
        {{"--computer", "NOWHERE.invalid", "pipe", "call", "kvctl"}, 1, "network path"},
        {{"pipe"}, 2, "no action"},
        {{"pipe", "call"}, 2, "no pipe"},
        {{"pipe", "send", "kvctl"}, 2, "unknown action"},
        {{"pipe", "call", "\\\\BETA\\pipe\\kvctl"}, 2, "--computer"},
        {{"pipe", "call", "kvctl", "--timeout", "0"}, 2, "--timeout"},
        {{"pipe", "call", "kvctl", "--timeout", "5s"}, 2, "--timeout"},
        {{"pipe", "call", "kvctl", "--data"}, 2, "needs an argument"},
        {{"pipe", "call", "kvctl", "--data", "a", "--data", "b"}, 2, "twice"},
        {{"pipe", "call", "kvctl", "--colour"}, 2, "unknown option"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {ctl};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const remotetest::RunResult result = remotetest::Run(argv, m_alpha);
        // Names the row in failure messages by its last argument.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        if (c.exitStatus == 0) {
            EXPECT_EQ(result.out, c.out);
        } else {
            // A failure's text is matched only in part, but standard output must stay empty, so
            // that scripts never read an error as a result.
            EXPECT_NE(result.err.find(c.out), std::string::npos) << result.err;
            EXPECT_EQ(result.out, "");
        }
    }
    // The third call the server waits for, so that it ends.
    char reply[80];
    uint32_t read = 0;
    EXPECT_EQ(CallNamedPipe(u"\\\\BETA\\pipe\\kvctl", "x", 1, reply, sizeof reply, read, 0),
              Status::Success);
    ::waitpid(server, nullptr, 0);
}

} // namespace
