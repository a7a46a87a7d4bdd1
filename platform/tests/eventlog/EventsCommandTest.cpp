/*
 * Runs platformctl as a separate process on the fixture's root and checks its exit code and what
 * it prints. The tests write records through EventSource in this process, and the command then
 * finds them in the same root through its --root option. Run captures the output, Lines splits it,
 * and Records supplies the stored times from which the expected lines are built. Both the tabbed
 * and the JSON form are compared.
 */
#include "MessageSourceFixture.h"

#include "platform/eventlog/EventLog.h"
#include "platform/security/Security.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sys/wait.h>

using namespace platform;

namespace {

struct Output {
    // Stays -1 when the command could not be started or was ended by a signal; a normal exit gives
    // 0 to 255, so the two cannot be confused.
    int exitCode = -1;
    std::string text;
};

class EventsCommandTest : public MessageSourceFixture {
protected:
    // Runs platformctl on this computer in UTC, so times are predictable.
    Output Run(const std::string& args) {
        // The paths are quoted for the shell, but args is not, so it can carry several words.
        // Error output is dropped, which leaves only standard output in the text.
        const std::string command = "TZ=UTC '" + std::string(KV_BIN_DIR) +
                                    "/platformctl' --root '" + m_root + "' events " + args +
                                    " 2>/dev/null";
        Output out;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return out;
        }
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            // Appends by count, so a zero byte in the output would not cut the text short.
            out.text.append(buffer, n);
        }
        // pclose waits for the command and returns a wait status, from which the exit code still
        // has to be extracted.
        const int status = pclose(pipe);
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }

    // Writes a time in the form the command prints, so 0 gives 1970-01-01T00:00:00.
    static std::string UtcTime(int64_t seconds) {
        const time_t t = static_cast<time_t>(seconds);
        tm utc{};
        gmtime_r(&t, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
        return text;
    }

    // Report picks the time itself, so expected lines take it from the stored record rather than
    // from a second look at the clock.
    std::vector<EventRecord> Records() {
        std::vector<EventRecord> records;
        EXPECT_EQ(ReadEventLog(u"", records), Status::Success);
        return records;
    }

    // A final newline adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\n" gives "a" and
    // an empty line. Without a closing newline, end is npos and the length is so large that substr
    // takes the rest of the text.
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }
};

TEST_F(EventsCommandTest, OneRecordALineWithFormattedTexts) {
    EventSource demo;
    EventSource other;
    ASSERT_EQ(EventSource::Register(u"", u"Demo", demo), Status::Success);
    ASSERT_EQ(EventSource::Register(u"", u"Unregistered", other), Status::Success);
    ASSERT_EQ(demo.Report(EventInformation, 0, 0x00000006, {}, {u"demo"}), Status::Success);
    ASSERT_EQ(demo.Report(EventInformation, 0, 0x40000031, SidForUid(1000), {u"ls\t-l"}),
              Status::Success);
    ASSERT_EQ(demo.Report(EventWarning, 0, 0x80000041, {}, {u"disk"}), Status::Success);
    // The type passed here does not go with the identifier's top bits. The listing must print the
    // type of the record, so "error" is expected beside 0x40000007.
    ASSERT_EQ(demo.Report(EventError, 0, 0x40000007, {}, {u"demo"}), Status::Success);
    ASSERT_EQ(other.Report(EventError, 0, 0xC0000001, {}, {u"no", u"table"}), Status::Success);
    const auto records = Records();
    ASSERT_EQ(records.size(), 5u);

    const Output out = Run("");
    ASSERT_EQ(out.exitCode, 0);
    // Tabs separate the columns and a newline ends the record, so both are printed as a backslash
    // and a letter inside the message text. A record without a user shows "-".
    const std::string texts[] = {
        "information\t0x00000006\tDemo\t-\tdemo was started successfully",
        "information\t0x40000031\tDemo\tS-1-22-1-1000\tDEMO TASK RUN\\nCommand:ls\\t-l",
        "warning\t0x80000041\tDemo\t-\tA warning about disk",
        // A message the table lacks shows its insertion strings.
        "error\t0x40000007\tDemo\t-\tdemo",
        "error\t0xc0000001\tUnregistered\t-\tno table",
    };
    const auto lines = Lines(out.text);
    ASSERT_EQ(lines.size(), 5u) << out.text;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i],
                  std::to_string(i + 1) + "\t" + UtcTime(records[i].timeWritten) + "\t" + texts[i]);
    }
}

TEST_F(EventsCommandTest, SourceFilter) {
    EventSource demo;
    EventSource other;
    ASSERT_EQ(EventSource::Register(u"", u"Demo", demo), Status::Success);
    ASSERT_EQ(EventSource::Register(u"", u"Other", other), Status::Success);
    // The other source writes first, which gives the Demo record number 2. The filtered listing
    // must keep that number and not count from 1.
    ASSERT_EQ(other.Report(EventInformation, 0, 1, {}, {u"other"}), Status::Success);
    // This message has no insert, so it formats in full although no strings are given.
    ASSERT_EQ(demo.Report(EventInformation, 0, 0x00000006, {}, {}), Status::Success);

    Output out = Run("--source demo");
    ASSERT_EQ(out.exitCode, 0);
    const auto lines = Lines(out.text);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "2\t");
    EXPECT_NE(lines[0].find("\tDemo\t-\tdemo was started successfully"), std::string::npos);

    // A source without records is not an error: the exit code is 0 and nothing is printed.
    out = Run("--source Nobody");
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.text, "");
}

TEST_F(EventsCommandTest, JsonEscapesEveryString) {
    EventSource demo;
    ASSERT_EQ(EventSource::Register(u"", u"Demo", demo), Status::Success);
    ASSERT_EQ(demo.Report(EventInformation, 2, 0x40000031, SidForUid(0),
                          {u"say \"hi\" C:\\tmp\ttab\x01 caf\u00e9"}),
              Status::Success);
    ASSERT_EQ(demo.Report(EventError, 0, 0xC0000042, {}, {}), Status::Success);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);

    const Output out = Run("--json");
    ASSERT_EQ(out.exitCode, 0);
    const auto lines = Lines(out.text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"record\":1,\"time\":\"" + UtcTime(records[0].timeWritten) +
                            "\",\"type\":\"information\",\"id\":\"0x40000031\",\"category\":2,"
                            "\"source\":\"Demo\",\"user\":\"S-1-5-18\","
                            "\"text\":\"DEMO TASK RUN\\nCommand:say \\\"hi\\\" C:\\\\tmp\\ttab"
                            "\\u0001 caf\xc3\xa9\","
                            "\"strings\":[\"say \\\"hi\\\" C:\\\\tmp\\ttab\\u0001 caf\xc3\xa9\"]}");
    // Without a user the field is null, not "-" as in the tabbed form. With no strings given, %1
    // and %3 stay in the text as they are.
    EXPECT_EQ(lines[1], "{\"record\":2,\"time\":\"" + UtcTime(records[1].timeWritten) +
                            "\",\"type\":\"error\",\"id\":\"0xc0000042\",\"category\":0,"
                            "\"source\":\"Demo\",\"user\":null,"
                            "\"text\":\"Failure in \\\"%1\\\"\\tsee %3\",\"strings\":[]}");
}

TEST_F(EventsCommandTest, ProgramReportsThroughItsOwnTable) {
    // The demo program registers the source and reports as the service does.
    ASSERT_EQ(std::system(("PLATFORM_ROOT='" + m_root + "' '" + DemoProgram() + "' Demo").c_str()),
              0);
    const Output out = Run("");
    ASSERT_EQ(out.exitCode, 0);
    const auto lines = Lines(out.text);
    ASSERT_EQ(lines.size(), 1u);
    // The program chose the time, so the search starts at the tab that follows it.
    EXPECT_NE(lines[0].find("\tinformation\t0x00000006\tDemo\t-\tdemo was started successfully"),
              std::string::npos)
        << lines[0];
}

TEST_F(EventsCommandTest, UnreadableLogAndBadArguments) {
    // Exit code 2 stands for bad arguments and 1 for a log that cannot be read. The run on the
    // empty computer must come before the log file is overwritten.
    EXPECT_EQ(Run("--bogus").exitCode, 2);
    EXPECT_EQ(Run("").exitCode, 0); // a computer that has not logged yet
    std::ofstream(m_root + "/eventlog.db") << "garbage garbage garbage garbage garbage garbage";
    EXPECT_EQ(Run("").exitCode, 1);
}

} // namespace
