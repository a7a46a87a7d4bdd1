// The run history's record of how each run ended, with real processes on
// the test's own computer.
#include "ServiceFixture.h"

#include "platform/common/Text.h"
#include "platform/process/Process.h"
#include "service/RunHistory.h"
#include "store/ControlProtocol.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::Succeeded;

// One way a run ends, and what its record must then say.
struct EndCase {
    const char* name;
    const char* command;         // empty: it never started
    RunEnd why;                  // the record's `ended`
    int exitStatus;              // -1: none
    int signal;                  // 0: none
    const char* output;          // what it printed before it ended
    bool leavesAProgram = false; // what it started holds its output on
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr char16_t kAccount[] = u"root";

class RunHistoryEnds : public ServiceFixture, public ::testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_TRUE(RunHistory::Instance().Start());
    }
    void TearDown() override {
        RunHistory::Instance().Stop();
        for (int pid : m_leftBehind) {
            ::kill(pid, SIGKILL);
        }
        ServiceFixture::TearDown();
    }

    static RunRecord Record(uint32_t entry, const char* command) {
        RunRecord record;
        record.account = kAccount;
        record.entry = entry;
        record.command = platform::FromUtf8(command);
        record.ranAs = kAccount;
        return record;
    }

    // Starts `command` as the service starts a task, its output to the
    // history; `startedAt` and `limitMinutes` as the launch hands them over.
    uint64_t
    Launch(uint32_t entry, const char* command, uint32_t limitMinutes = 0,
           std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now()) {
        RunHistory& history = RunHistory::Instance();
        platform::StartupInfo startup;
        startup.flags = platform::StartfUseShowWindow;
        startup.showWindow = platform::ShowHide;
        startup.output = history.NewOutput();
        platform::ProcessInfo process;
        EXPECT_TRUE(Succeeded(platform::CreateProcess(
            platform::FromUtf8(command), nullptr, nullptr, false,
            platform::NormalPriorityClass | platform::DetachedProcess, startup, process)));
        m_processes.push_back(process.processId);
        return history.Started(Record(entry, command), process, startup.output, limitMinutes,
                               startedAt);
    }

    static std::vector<RunRecord> Runs(ControlKind kind) {
        ControlRequest request;
        request.kind = kind;
        return RunHistory::Instance().Query(request).runs;
    }
    static const RunRecord* Find(const std::vector<RunRecord>& runs, uint64_t run) {
        for (const RunRecord& record : runs) {
            if (record.run == run) {
                return &record;
            }
        }
        return nullptr;
    }
    // The record once it says the run ended.
    static RunRecord Ended(uint64_t run) {
        RunRecord found;
        EXPECT_TRUE(Eventually([&] {
            const std::vector<RunRecord> runs = Runs(ControlKind::History);
            const RunRecord* record = Find(runs, run);
            if (record == nullptr || record->ended == uint32_t(RunEnd::Running)) {
                return false;
            }
            found = *record;
            return true;
        }));
        return found;
    }
    static bool IsListedAsRunning(uint64_t run) {
        const std::vector<RunRecord> runs = Runs(ControlKind::Running);
        return Find(runs, run) != nullptr;
    }
    static std::string Output(uint64_t run) {
        ControlRequest request;
        request.kind = ControlKind::Output;
        request.run = run;
        const ControlReply reply = RunHistory::Instance().Query(request);
        return std::string(reply.output.begin(), reply.output.end());
    }

    std::vector<int> m_processes;
    std::vector<int> m_leftBehind;
};

// However a run ends, its record gets the end time, why, the exit status or
// signal and the output; from then on it is neither in the list of runs
// going on nor counted by the overlap rule, even while a program it left
// behind holds its output open.
TEST_P(RunHistoryEnds, TheRecordSaysHowItEndedAndTheRunIsNoLongerGoingOn) {
    const EndCase& c = GetParam();
    RunHistory& history = RunHistory::Instance();
    const uint32_t entry = 7;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    uint64_t run = 0;
    if (c.command[0] == '\0') {
        run = history.NotStarted(Record(entry, "true"), c.why);
    } else if (c.why == RunEnd::TimeLimit) {
        // A minute's limit that runs out in a few seconds: time enough for
        // its first line on a busy machine, and no minute's wait.
        run = Launch(entry, c.command, 1,
                     std::chrono::steady_clock::now() - std::chrono::seconds(52));
        ASSERT_TRUE(Eventually([&] { return !Output(run).empty(); }));
    } else {
        run = Launch(entry, c.command);
    }
    ASSERT_NE(run, 0u);
    if (c.why == RunEnd::OverlapStopped || c.why == RunEnd::ServiceStopped) {
        // Once it printed, so the output it had is there to keep.
        ASSERT_TRUE(Eventually([&] { return !Output(run).empty(); }));
        ASSERT_TRUE(history.IsRunning(kAccount, entry));
        ASSERT_TRUE(IsListedAsRunning(run));
        if (c.why == RunEnd::OverlapStopped) {
            history.StopRunsOf(kAccount, entry);
        } else {
            history.Stop();
            // The task goes on without the service; the record is read from
            // the database by the next start.
            m_leftBehind = m_processes;
            ASSERT_TRUE(history.Start());
        }
    }

    const RunRecord record = Ended(run);
    EXPECT_EQ(record.ended, uint32_t(c.why));
    EXPECT_GE(record.start, before);
    EXPECT_GE(record.end, record.start);
    EXPECT_NE(record.end, 0);
    EXPECT_EQ(record.exitStatus, c.exitStatus);
    EXPECT_EQ(record.signal, uint32_t(c.signal));
    std::string output = Output(run);
    if (c.leavesAProgram) {
        // It printed the pid of what it left behind, which holds the output.
        m_leftBehind.push_back(std::atoi(output.c_str()));
        output = output.substr(output.find('\n') + 1);
    }
    EXPECT_EQ(output, c.output);
    EXPECT_FALSE(IsListedAsRunning(run));
    EXPECT_FALSE(history.IsRunning(kAccount, entry));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, RunHistoryEnds,
    ::testing::Values(
        EndCase{"Exits", "echo out; echo err >&2; exit 3", RunEnd::Finished, 3, 0, "out\nerr\n"},
        EndCase{"IsKilled", "echo out; kill -KILL $$", RunEnd::Finished, -1, SIGKILL, "out\n"},
        EndCase{"LeavesAProgramHoldingItsOutput", "sleep 600 & echo $!; echo out", RunEnd::Finished,
                0, 0, "out\n", true},
        EndCase{"ReachesItsTimeLimit", "echo out; exec sleep 600", RunEnd::TimeLimit, -1, SIGTERM,
                "out\n"},
        EndCase{"IsStoppedForANewRun", "echo out; exec sleep 600", RunEnd::OverlapStopped, -1,
                SIGTERM, "out\n"},
        EndCase{"OutlivesTheService", "echo out; exec sleep 600", RunEnd::ServiceStopped, -1, 0,
                "out\n"},
        EndCase{"LogonFails", "", RunEnd::LogonFailed, -1, 0, ""},
        EndCase{"CannotStart", "", RunEnd::NotStarted, -1, 0, ""},
        EndCase{"IsSkippedForARunGoingOn", "", RunEnd::OverlapSkipped, -1, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
