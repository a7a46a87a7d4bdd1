// Helper programs the service relies on (its mailer): input, exit status,
// the time limit and a program that is not there.
#include "platform/process/HelperProgram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using platform::HelperResult;
using platform::RunHelperProgram;
using platform::Status;

class HelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-helper-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_dir + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string m_dir;
};

TEST_F(HelperProgramTest, TheInputArrivesAndTheArgumentsAreNotAShellLine) {
    HelperResult result;
    const std::string out = m_dir + "/got";
    ASSERT_EQ(RunHelperProgram({"/bin/sh", "-c", "cat > \"$0\"; echo \"$1\" >> \"$0\"; exit 3", out,
                                "$(touch " + m_dir + "/injected)"},
                               "the message\n", std::chrono::seconds(10), result),
              Status::Success);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(Read("got"), "the message\n$(touch " + m_dir + "/injected)\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/injected"));
}

TEST_F(HelperProgramTest, StderrIsKeptAndAProgramThatReadsNothingEndsNoCaller) {
    HelperResult result;
    // Far more than a pipe holds, to a program that never reads it.
    ASSERT_EQ(RunHelperProgram({"/bin/sh", "-c", "echo refused >&2; exit 75"},
                               std::string(4 << 20, 'x'), std::chrono::seconds(10), result),
              Status::Success);
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_EQ(result.errorOutput, "refused\n");
}

TEST_F(HelperProgramTest, AHangingProgramAndWhatItStartedEndAtTheLimit) {
    HelperResult result;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(RunHelperProgram({"/bin/sh", "-c",
                                "sleep 60 & echo $! > \"$0\"; exec 2>&-; sleep 60",
                                m_dir + "/child"},
                               "", std::chrono::milliseconds(300), result),
              Status::Success);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    const pid_t child = static_cast<pid_t>(std::atoi(Read("child").c_str()));
    ASSERT_GT(child, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string field;
        // Killed and not yet reaped by init counts as gone.
        gone = !stat || (stat >> field >> field >> field && field == "Z");
        if (!gone) {
            usleep(10000);
        }
    }
    EXPECT_TRUE(gone);
}

TEST_F(HelperProgramTest, AMissingProgramIsNotFound) {
    HelperResult result;
    EXPECT_EQ(RunHelperProgram({m_dir + "/no-such-mailer", "-i"}, "x", std::chrono::seconds(5),
                               result),
              Status::NotFound);
    EXPECT_EQ(RunHelperProgram({"relative/path"}, "x", std::chrono::seconds(5), result),
              Status::InvalidParameter);
}

} // namespace
