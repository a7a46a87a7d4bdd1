// A writer of entries killed at random moments: every entry afterwards is
// whole (all thirteen values) or absent, and the account's marker is there
// exactly while it has entries.
#include "StoreFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"

#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The check after each kill looks for exactly these names, so a value added to the stored entry
// must be added here to be covered.
const char16_t* const kValues[] = {
    u"CmdString",   u"DOM",      u"DOW",    u"Hour",     u"Minute",   u"Month",   u"Enabled",
    u"Impersonate", u"UserName", u"Domain", u"Password", u"Priority", u"Interact"};

class EntryCrashTest : public StoreFixture {
protected:
    // Starts entry_writer with its standard output on a pipe; the pid.
    pid_t StartWriter(uint32_t first, int& output) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return -1;
        }
        // Empties the stdio buffers before the fork, so that the child does not start with a copy
        // of the parent's pending output.
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            ::setenv("PLATFORM_ROOT", m_root.c_str(), 1);
            const std::string number = std::to_string(first);
            ::execl(KV_BIN_DIR "/entry_writer", "entry_writer", "alice", number.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // The caller owns this read end and must close it. The parent's write end is already
        // closed, without which a read would not see end of file when the writer dies.
        output = fds[0];
        return pid;
    }
    // Reads `lines` lines of the writer's output; false when it ended first.
    static bool ReadLines(int fd, int lines) {
        char c = 0;
        while (lines > 0) {
            // End of file and a read error both count as the writer having ended. With zero lines
            // asked for, nothing is read and the answer is true.
            if (::read(fd, &c, 1) != 1) {
                return false;
            }
            lines -= c == '\n' ? 1 : 0;
        }
        return true;
    }
};

TEST_F(EntryCrashTest, EveryEntryIsWholeOrAbsentAfterAKillAtAnyMoment) {
    // The seed goes into the failure trace so that the same draws can be repeated, though the
    // scheduling of the two processes will still differ.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int output = -1;
        // Rounds start a hundred numbers apart: 1, 101, 201 and so on up to 5901. Earlier entries
        // are not removed, so each round checks them again.
        const pid_t writer = StartWriter(1 + 100 * static_cast<uint32_t>(round), output);
        ASSERT_GT(writer, 0);
        // Some entries written, then a kill somewhere inside the next ones.
        const bool running = ReadLines(output, static_cast<int>(random() % 4));
        for (unsigned spins = random() % 20000; spins > 0; --spins) {
            std::this_thread::yield();
        }
        ::kill(writer, SIGKILL);
        // Waiting makes sure the writer is gone before the registry is read. The assertion on its
        // early end comes after the clean-up, so a failed round leaves no child or open pipe.
        int status = 0;
        ::waitpid(writer, &status, 0);
        ::close(output);
        ASSERT_TRUE(running) << "the writer ended on its own";

        const platform::RegistryKey hive = Hive();
        platform::RegistryKey account;
        int entries = 0;
        // A kill before the first entry may leave no account key. The count then stays 0 and the
        // marker must be missing too.
        if (Succeeded(hive.Open(AccountPath(u"alice"), account))) {
            std::u16string name;
            for (uint32_t i = 0; Succeeded(account.EnumKey(i, name)); ++i) {
                ++entries;
                platform::RegistryKey entry;
                ASSERT_EQ(account.Open(name, entry), platform::Status::Success);
                for (const char16_t* value : kValues) {
                    platform::ValueType type = platform::ValueType::None;
                    std::vector<uint8_t> data;
                    EXPECT_EQ(entry.QueryValue(value, type, data), platform::Status::Success)
                        << "entry " << platform::ToUtf8(name) << " lacks "
                        << platform::ToUtf8(value);
                }
            }
        }
        EXPECT_EQ(ValueExists(EntriesKey, u"alice"), entries > 0) << entries << " entries";
        // The expectations above do not stop the test, and later rounds would meet the same
        // damaged entry again, so the first bad round ends the loop.
        if (HasFailure()) {
            break;
        }
    }
}

} // namespace
