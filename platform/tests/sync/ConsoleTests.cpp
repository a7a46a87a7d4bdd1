/*
 * Runs sync_console_helper as a child process and checks what it prints and how it ends, for plain
 * printing and for SIGINT and SIGTERM. A separate process is needed because some cases expect the
 * signal to kill its target. The signal tests wait for the helper's "ready" line before sending
 * anything, then call Finish, which drains the pipe and reaps the child. Output gathers in one
 * string for the life of the Helper, so a later search also sees text that an earlier one read.
 */
#include "platform/console/Console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The helper program, run with its standard output on a pipe. The child is
// killed by its process id if a test leaves it running.
class Helper {
public:
    explicit Helper(std::vector<std::string> args) {
        int out[2];
        // Close-on-exec leaves the child with just the copy that dup2 puts on its standard output.
        // If the pipe cannot be made, m_pid stays -1 and Started() reports false.
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        const std::string program = std::string(KV_BIN_DIR) + "/sync_console_helper";
        args.insert(args.begin(), program);
        // These pointers refer to the strings inside args, so args must not change once the loop
        // has run; the program name is inserted before it for that reason.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            // The pid is unspecified after a failed spawn, so it is set back to the value that the
            // destructor ignores.
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its write end, or read would not report the end of the output after
        // the child exits.
        close(out[1]);
        m_out = out[0];
    }

    ~Helper() {
        // The check matters beyond tidiness: kill with a pid of -1 would signal every process the
        // user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) {
            close(m_out);
        }
    }

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Reads until the output so far contains `text` (or the end, or 5 s).
    bool ReadUntil(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            pollfd polled{m_out, POLLIN, 0};
            // The 5 s cover the whole call, not each read: after 1200 ms of output, poll gets at
            // most 3800 ms.
            if (left <= 0 || poll(&polled, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buffer[256];
            const ssize_t got = read(m_out, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            m_output.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    // Reads to the end and reaps the child; its wait status.
    int Finish() {
        // The helper's text holds no NUL, so the search fails until the pipe ends. An empty string
        // would not do, as find reports it at once.
        ReadUntil(std::string(1, '\0')); // to the end of the output
        int status = 0;
        if (waitpid(m_pid, &status, 0) == m_pid) {
            // A reaped pid may be reused by the system, so the destructor must no longer signal
            // it.
            m_pid = -1;
        }
        return status;
    }

    const std::string& Output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

TEST(ConsolePrint, WritesUtf8AfterWhatStdioHeld) {
    Helper helper({"print"});
    ASSERT_TRUE(helper.Started());
    const int status = helper.Finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The literal is split because "\x9F" followed directly by "e" would be read as one longer hex
    // escape. The characters take two, three and four bytes in UTF-8.
    EXPECT_EQ(helper.Output(), "stdio Gr\xC3\xBC\xC3\x9F"
                               "e \xE2\x82\xAC \xF0\x9D\x84\x9E\n");
}

struct SignalCase {
    const char* name;
    int signal;
    bool handled;
    int count;
    const char* expectedEvents;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleControl : public testing::TestWithParam<SignalCase> {};

TEST_P(ConsoleControl, SignalReachesTheHandlerOnItsOwnThread) {
    const SignalCase& c = GetParam();
    Helper helper({"handle", c.handled ? "handled" : "unhandled", std::to_string(c.count)});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(helper.ReadUntil("ready\n")) << helper.Output();
    for (int i = 1; i <= c.count; ++i) {
        ASSERT_EQ(kill(helper.Pid(), c.signal), 0);
        // One signal at a time: two pending ones of a kind merge into one.
        std::string lines;
        // On round 2 this builds two event lines, so the search cannot succeed on the line left
        // from round 1.
        for (int j = 0; j < i; ++j) {
            lines += std::string("event ") + (c.signal == SIGINT ? "0" : "6") + " other-thread\n";
        }
        ASSERT_TRUE(helper.ReadUntil(lines)) << helper.Output();
    }
    const int status = helper.Finish();
    // Skips "ready\n", five letters and the newline.
    EXPECT_EQ(helper.Output().substr(6), c.expectedEvents);
    if (c.handled) {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
        // Not handled: the signal's default action ends the process.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleControl,
    testing::Values(SignalCase{"CtrlCHandled", SIGINT, true, 1, "event 0 other-thread\ndone\n"},
                    SignalCase{"ShutdownHandled", SIGTERM, true, 1, "event 6 other-thread\ndone\n"},
                    SignalCase{"CtrlCTwice", SIGINT, true, 2,
                               "event 0 other-thread\nevent 0 other-thread\ndone\n"},
                    SignalCase{"CtrlCNotHandled", SIGINT, false, 1, "event 0 other-thread\n"},
                    SignalCase{"ShutdownNotHandled", SIGTERM, false, 1, "event 6 other-thread\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleControlCleared, DefaultActionReturns) {
    Helper helper({"cleared"});
    ASSERT_TRUE(helper.Started());
    ASSERT_TRUE(helper.ReadUntil("ready\n"));
    ASSERT_EQ(kill(helper.Pid(), SIGINT), 0);
    const int status = helper.Finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

} // namespace
