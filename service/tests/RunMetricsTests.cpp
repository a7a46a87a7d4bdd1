// The Prometheus text of the service's figures.
#include "service/RunMetrics.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Feeds run records into a RunMetrics object and checks the text that Format gives back. Rebuilt
// sets the list of known entries, RunStarted and RunEnded change an entry's figures, and Format
// writes them all under the computer name passed to it. MakeRun fills in fixed times, so expected
// values follow from them: 2500 ms is written as 2.500 seconds. Each test has its own RunMetrics,
// so nothing carries over between them.
RunRecord MakeRun(const std::u16string& account, uint32_t entry, RunEnd end, int32_t exit,
              uint32_t signal = 0) {
    RunRecord run;
    run.account = account;
    run.entry = entry;
    run.start = 1000;
    run.end = 1003;
    run.durationMs = 2500;
    run.ended = static_cast<uint32_t>(end);
    run.exitStatus = exit;
    run.signal = signal;
    return run;
}

// The added line break ties the match to the end of the line, so a value of 1 is not found in 10.
// The start is not tied.
bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST(RunMetricsTest, EachEntryCarriesItsLastRunAndItsRunsByResult) {
    RunMetrics metrics;
    // Two accounts, rebuilt at second 900 in 42 ms, which the text shows as 0.042 seconds.
    metrics.Rebuilt({{u"alice", 3}, {u"root", 1}}, 2, 900, 42);
    RunRecord ok = MakeRun(u"alice", 3, RunEnd::Running, -1);
    metrics.RunStarted(ok);
    const std::string during = metrics.Format("WEB1");
    EXPECT_TRUE(Has(during,
                    "kelvan_entry_running{computer=\"WEB1\",account=\"alice\",entry=\"3\"} 1"));
    ok.ended = static_cast<uint32_t>(RunEnd::Finished);
    ok.exitStatus = 0;
    metrics.RunEnded(ok);
    // The account differs in case from the one in the list, yet its run must count for the same
    // alice series and not open a second one.
    RunRecord failed = MakeRun(u"ALICE", 3, RunEnd::Finished, 2);
    failed.start = 2000;
    failed.end = 2004;
    metrics.RunStarted(failed);
    metrics.RunEnded(failed);
    // This run ends without a RunStarted before it, and its figures must still appear.
    metrics.RunEnded(MakeRun(u"root", 1, RunEnd::TimeLimit, -1, SIGTERM));
    metrics.SetDropped(7);

    const std::string text = metrics.Format("WEB1");
    const std::string alice = "{computer=\"WEB1\",account=\"alice\",entry=\"3\"}";
    EXPECT_TRUE(Has(text, "kelvan_entry_last_start_time_seconds" + alice + " 2000"));
    EXPECT_TRUE(Has(text, "kelvan_entry_last_end_time_seconds" + alice + " 2004"));
    EXPECT_TRUE(Has(text, "kelvan_entry_last_duration_seconds" + alice + " 2.500"));
    EXPECT_TRUE(Has(text, "kelvan_entry_last_exit_status" + alice + " 2"));
    // The failed run ended at 2004, but the last success stays at 1003, the end of the run before
    // it.
    EXPECT_TRUE(Has(text, "kelvan_entry_last_success_time_seconds" + alice + " 1003"));
    EXPECT_TRUE(Has(text, "kelvan_entry_running" + alice + " 0"));
    EXPECT_TRUE(Has(text, "kelvan_entry_runs_total{computer=\"WEB1\",account=\"alice\",entry="
                          "\"3\",result=\"success\"} 1"));
    EXPECT_TRUE(Has(text, "kelvan_entry_runs_total{computer=\"WEB1\",account=\"alice\",entry="
                          "\"3\",result=\"failure\"} 1"));
    // A run ended by a signal is shown as a shell would report it, 128 plus the signal: SIGTERM is
    // 15, so 143.
    EXPECT_TRUE(Has(text, "kelvan_entry_last_exit_status{computer=\"WEB1\",account=\"root\","
                          "entry=\"1\"} " + std::to_string(128 + SIGTERM)));
    EXPECT_TRUE(Has(text, "kelvan_entries{computer=\"WEB1\"} 2"));
    EXPECT_TRUE(Has(text, "kelvan_accounts{computer=\"WEB1\"} 2"));
    EXPECT_TRUE(Has(text, "kelvan_last_rebuild_time_seconds{computer=\"WEB1\"} 900"));
    EXPECT_TRUE(Has(text, "kelvan_last_rebuild_duration_seconds{computer=\"WEB1\"} 0.042"));
    EXPECT_TRUE(Has(text, "kelvan_dropped_records_total{computer=\"WEB1\"} 7"));
    EXPECT_TRUE(Has(text, "# TYPE kelvan_entry_runs_total counter"));
}

// Entry 2 is running when the second list arrives without it, so its series stays while entry 1
// goes. Entry 9 appears although it has not run yet.
TEST(RunMetricsTest, ARebuildForgetsRemovedEntriesButNotRunningOnes) {
    RunMetrics metrics;
    metrics.Rebuilt({{u"a", 1}, {u"a", 2}}, 1, 1, 1);
    metrics.RunStarted(MakeRun(u"a", 2, RunEnd::Running, -1));
    metrics.Rebuilt({{u"b", 9}}, 1, 2, 1);
    const std::string text = metrics.Format("C");
    EXPECT_EQ(text.find("account=\"a\",entry=\"1\""), std::string::npos);
    EXPECT_NE(text.find("account=\"a\",entry=\"2\""), std::string::npos);
    EXPECT_NE(text.find("account=\"b\",entry=\"9\""), std::string::npos);
}

TEST(RunMetricsTest, LabelsAreEscapedAsTheFormatSays) {
    EXPECT_EQ(EscapeLabel("plain"), "plain");
    // The quote, the backslash and the line feed each become a two-character escape.
    EXPECT_EQ(EscapeLabel("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
    RunMetrics metrics;
    metrics.Rebuilt({{u"we\"ird\\", 1}}, 1, 1, 1);
    EXPECT_NE(metrics.Format("X\nY").find("{computer=\"X\\nY\",account=\"we\\\"ird\\\\\""),
              std::string::npos);
}

} // namespace
