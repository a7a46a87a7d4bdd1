// platformctl sc as the administrator and the end-to-end checks drive it:
// one service through its whole life, each step with its exit status and
// its output.
#include "ManagerFixture.h"

using namespace platform;

namespace {

// One run of platformctl: its words (SVC and BIN are replaced), the exit
// status, the exact standard output (or, with a trailing '*', its start)
// and a piece of its standard error.
struct Step {
    std::vector<std::string> args;
    int exitStatus;
    std::string out;
    std::string err;
    uint32_t waitFor = 0; // then wait for this state before the next step
};

std::string QueryLines(const std::string& name, const char* state, const char* controls) {
    return name + "\t" + state + "\n" + "CONTROLS_ACCEPTED\t" + controls +
           "\nCHECKPOINT\t0\nWAIT_HINT\t0\nEXIT_CODE\t0\n";
}

} // namespace

class ScCommand : public ManagerFixture {};

TEST_F(ScCommand, OneServiceThroughItsLife) {
    const std::string bin = Program("test_service");
    const Step steps[] = {
        // Usage errors.
        {{"sc"}, 2, "", "no action given"},
        {{"sc", "frobnicate", "SVC"}, 2, "", "unknown action"},
        {{"sc", "create"}, 2, "", "no service name"},
        {{"sc", "create", "SVC"}, 2, "", "--binpath"},
        {{"sc", "create", "SVC", "--binpath", "BIN", "--start", "soon"}, 2, "", "not a number"},
        {{"sc", "create", "SVC", "--binpath", "BIN", "--colour", "red"}, 2, "", "unknown option"},
        {{"sc", "query", "SVC", "extra"}, 2, "", "unexpected argument"},
        {{"sc", "stop"}, 2, "", "no service name"},
        // Registration.
        {{"sc", "query", "SVC"}, 1, "", "does not exist"},
        {{"sc", "create", "SVC", "--binpath", "BIN", "--display-name", "Ctl test", "--type", "0x10",
          "--start", "3", "--error", "1"},
         0,
         "",
         ""},
        {{"sc", "create", "SVC", "--binpath", "BIN"},
         1,
         "",
         "The specified service already exists."},
        {{"sc", "query", "SVC"}, 0, QueryLines("SVC", "1\tSTOPPED", "0x0"), ""},
        {{"sc", "qc", "SVC"}, 0, "SVC\nTYPE\t0x10\nSTART_TYPE\t3\nERROR_CONTROL\t1\n*", ""},
        {{"sc", "stop", "SVC"}, 1, "", "The service has not been started."},
        {{"--computer", "FARAWAY", "sc", "query", "SVC"}, 1, "", "network path was not found"},
        // Start with parameters, while start pending nothing else goes.
        {{"sc", "start", "SVC", "--linger=700", "-trace"}, 0, "SVC\t2\tSTART_PENDING\n", ""},
        {{"sc", "start", "SVC"}, 1, "", "An instance of the service is already running."},
        {{"sc", "pause", "SVC"}, 1, "", "cannot accept control messages", ServiceRunning},
        {{"sc", "query", "SVC"}, 0, QueryLines("SVC", "4\tRUNNING", "0x7"), ""},
        // Pause and continue, waited for and not.
        {{"sc", "pause", "SVC", "--wait"}, 0, "SVC\t7\tPAUSED\n", ""},
        {{"sc", "continue", "--wait", "SVC"}, 0, "SVC\t4\tRUNNING\n", ""},
        {{"sc", "pause", "SVC"}, 0, "SVC\t6\tPAUSE_PENDING\n", "", ServicePaused},
        {{"sc", "continue", "SVC"}, 0, "SVC\t5\tCONTINUE_PENDING\n", "", ServiceRunning},
        // Stop, start again waiting, stop and delete.
        {{"sc", "stop", "SVC", "--wait"}, 0, "SVC\t1\tSTOPPED\n", ""},
        {{"sc", "start", "SVC", "--wait", "--linger=300"}, 0, "SVC\t4\tRUNNING\n", ""},
        {{"sc", "stop", "SVC"}, 0, "SVC\t3\tSTOP_PENDING\n", "", ServiceStopped},
        {{"sc", "delete", "SVC"}, 0, "", ""},
        {{"sc", "delete", "SVC"}, 1, "", "does not exist"},
        {{"sc", "start", "SVC"}, 1, "", "does not exist"},
    };
    for (const auto& step : steps) {
        std::vector<std::string> args;
        std::string shown;
        for (const auto& word : step.args) {
            args.push_back(word == "SVC" ? "ctlsvc" : word == "BIN" ? bin : word);
            shown += " " + args.back();
        }
        SCOPED_TRACE("platformctl" + shown);
        const ProgramResult result = Ctl(args);
        EXPECT_EQ(result.exitStatus, step.exitStatus) << result.err;
        std::string expectedOut = step.out;
        for (size_t at; (at = expectedOut.find("SVC")) != std::string::npos;) {
            expectedOut.replace(at, 3, "ctlsvc");
        }
        if (!expectedOut.empty() && expectedOut.back() == '*') {
            expectedOut.pop_back();
            EXPECT_EQ(result.out.substr(0, expectedOut.size()), expectedOut);
        } else {
            EXPECT_EQ(result.out, expectedOut);
        }
        EXPECT_NE(result.err.find(step.err), std::string::npos) << result.err;
        if (step.waitFor != 0) {
            WaitForState("ctlsvc", step.waitFor);
        }
    }
    EXPECT_TRUE(WaitForTrace("ctlsvc", "ARGS ctlsvc|--linger=700|-trace"));
}

TEST_F(ScCommand, ADeadManagerIsReportedAsNotRunning) {
    ASSERT_EQ(StopDaemon(), 0);
    const ProgramResult result = Ctl({"sc", "query", "anything"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("The RPC server is unavailable."), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("network path"), std::string::npos) << result.err;
}
