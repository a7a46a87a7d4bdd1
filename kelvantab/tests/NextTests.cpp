// kelvantab next: a schedule checked on its own (a table of schedules on a
// clock libfaketime sets), and the next starts of a far computer's entries
// on the clock its service tells, through a local bridge to a second root
// whose control pipe the test serves.
#include "TabFixture.h"

#include "platform/pipes/NamedPipe.h"
#include "platform/root/Root.h"
#include "service/tests/ManagedComputer.h"
#include "store/ControlProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

// Variables to be set in front of a shell command. The "@" lets the faked clock start at the given
// time and run on instead of standing still, and the time is read in the zone set beside it. The
// monotonic clock stays real, so waits and timeouts keep their true length.
std::string FakeClockPrefix(const std::string& zone, const std::string& localTime) {
    return "TZ=" + ShellQuoted(zone) + " LD_PRELOAD=" + ShellQuoted(FakeTimeLibrary) +
           " FAKETIME=" + ShellQuoted("@" + localTime) + " FAKETIME_DONT_FAKE_MONOTONIC=1";
}

class KelvantabNextLine : public TabFixture {};

TEST_F(KelvantabNextLine, SchedulesAreNormalizedAndTheirStartsToldWithoutStoringThem) {
    // Without this check a missing library would merely be skipped by the loader, and the cases
    // would then run on the real clock and fail for no fault of the schedule code.
    if (!std::filesystem::exists(FakeTimeLibrary))
        GTEST_SKIP() << "no libfaketime";
    // Compared at the very end, after the good and the bad lines alike, so one dump covers every
    // run of the test.
    const std::string before = Dump();
    // Berlin, Saturday 27 March 2027 at noon: the clock goes forward the
    // next night, and back on 31 October.
    const struct {
        const char* schedule;
        const char* now;
        // The five fields as written back: names become numbers and @ forms are spelled out, so "0
        // 12 * jan-mar sun" gives "0 12 * 1-3 0".
        const char* normalized;
        const char* starts; // three, or "Never"
    } cases[] = {
        {"@daily", "2027-03-27 12:00:30", "0 0 * * *",
         "Sun 28 Mar 2027 00:00|Mon 29 Mar 2027 00:00|Tue 30 Mar 2027 00:00"},
        {"@hourly", "2027-03-27 12:00:30", "0 * * * *",
         "Sat 27 Mar 2027 13:00|Sat 27 Mar 2027 14:00|Sat 27 Mar 2027 15:00"},
        // A start under way is past.
        {"*/20 12 * * *", "2027-03-27 12:00:30", "*/20 12 * * *",
         "Sat 27 Mar 2027 12:20|Sat 27 Mar 2027 12:40|Sun 28 Mar 2027 12:00"},
        // A fixed time the clock skips starts right after the change; one it
        // repeats starts once. A wildcard hour goes by the clock.
        {"30 2 * * *", "2027-03-27 12:00:30", "30 2 * * *",
         "Sun 28 Mar 2027 03:00|Mon 29 Mar 2027 02:30|Tue 30 Mar 2027 02:30"},
        {"30 2 * * *", "2027-10-30 12:00:30", "30 2 * * *",
         "Sun 31 Oct 2027 02:30|Mon 1 Nov 2027 02:30|Tue 2 Nov 2027 02:30"},
        {"30 * 31 10 *", "2027-10-31 01:00:30", "30 * 31 10 *",
         "Sun 31 Oct 2027 01:30|Sun 31 Oct 2027 02:30 UTC+2|Sun 31 Oct 2027 02:30 UTC+1"},
        // Cron's rule: both day fields restricted, either one matches.
        {"0 0 13 * 5", "2027-03-27 12:00:30", "0 0 13 * 5",
         "Fri 2 Apr 2027 00:00|Fri 9 Apr 2027 00:00|Tue 13 Apr 2027 00:00"},
        {"0 12 * jan-mar sun", "2027-03-27 12:00:30", "0 12 * 1-3 0",
         "Sun 28 Mar 2027 12:00|Sun 2 Jan 2028 12:00|Sun 9 Jan 2028 12:00"},
        {"0 0 29 2 *", "2027-03-27 12:00:30", "0 0 29 2 *",
         "Tue 29 Feb 2028 00:00|Sun 29 Feb 2032 00:00|Fri 29 Feb 2036 00:00"},
        {"0 0 31 2 *", "2027-03-27 12:00:30", "0 0 31 2 *", "Never"},
    };
    for (const auto& c : cases) {
        const TabResult result = RunTab({"next", "--line", c.schedule, "--count", "3"}, "",
                                        FakeClockPrefix("Europe/Berlin", c.now));
        ASSERT_EQ(result.status, 0) << c.schedule << ": " << result.err;
        // Builds the whole expected output, so an extra or missing line fails too. The label "
        // next: " is twelve characters wide, and each bar in the table becomes a line break and
        // twelve spaces, which sets the later starts under the first one.
        std::string starts = c.starts, expected = std::string("  original: ") + c.schedule +
                                                  "\nnormalized: " + c.normalized +
                                                  "\n      zone: Europe/Berlin\n      next: ";
        // Ends once no bar is left, since the replacement contains none; "Never" has none to begin
        // with and passes unchanged.
        for (size_t bar; (bar = starts.find('|')) != std::string::npos;)
            starts.replace(bar, 1, "\n            ");
        EXPECT_EQ(result.out, expected + starts + "\n") << c.schedule;
        EXPECT_EQ(result.err, "") << c.schedule;
    }

    // As JSON, each start with its instant and its reading with the offset.
    const TabResult json = RunTab({"next", "--line", "30 2 * * *", "--count", "2", "--json"}, "",
                                  FakeClockPrefix("Europe/Berlin", "2027-10-30 12:00:30"));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"normalized\":\"30 2 * * *\",\"zone\":\"Europe/Berlin\""),
              std::string::npos)
        << json.out;
    // The two instants lie 90000 seconds apart, 25 hours: the night between them has the repeated
    // hour, and the offset goes from +02:00 to +01:00 while the local reading stays 02:30.
    EXPECT_NE(json.out.find("\"starts\":[{\"utc\":1824942600,\"local\":\"2027-10-31T02:30:00+02:"
                            "00\"},{\"utc\":1825032600,\"local\":\"2027-11-01T02:30:00+01:00\"}]}"),
              std::string::npos)
        << json.out;

    // Bad input names its column and stores nothing.
    const struct {
        std::vector<std::string> words;
        const char* error;
    } bad[] = {
        {{"next", "--line", "61 * * * *"}, "column 1: 61 is out of range for the minute"},
        {{"next", "--line", "0 0 * *"}, "column 8: the day of week field is missing"},
        {{"next", "--line", "0 0 * * * echo"}, "column 11: more than the five time fields"},
        {{"next", "--line", "@reboot"}, "column 1: unknown schedule name '@reboot'"},
        {{"next", "--line", "* * * * *", "--count", "0"}, "--count takes 1 to 1000"},
        {{"next", "--line", "* * * * *", "--count", "x"}, "--count takes 1 to 1000"},
        {{"next", "--line", "* * * * *", "root"}, "too many arguments"},
        {{"next", "root", "first"}, "first: not an entry number"},
    };
    // Columns count from 1. "0 0 * *" is seven characters long, so the missing field is reported
    // at column 8, just past the end, and in "0 0 * * * echo" the surplus word begins at column
    // 11. Standard output must stay empty, so that a script never takes part of an answer for a
    // schedule.
    for (const auto& c : bad) {
        const TabResult result = RunTab(c.words);
        EXPECT_EQ(result.status, 2) << c.words.back();
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(Dump(), before);
}

// 2027-01-01 00:00:30 UTC; in Kathmandu (UTC+5:45) 05:45:30.
constexpr int64_t kFarNow = 1798761630;

// FAR's control pipe, served by the test in FAR's root: it tells a clock
// of its choosing, or answers as a service of version 1.
class FakeFarService {
public:
    // The far root is in use just while the pipe is created, which puts the pipe on FAR; then the
    // test's own root is in use again for the calls that follow. The thread starts last, when all
    // members it reads are set, and not at all if there is no pipe.
    FakeFarService(const std::string& far, const std::string& home, bool version1,
                   std::u16string zone, int32_t utcOffset)
        : m_version1(version1), m_zone(std::move(zone)), m_offset(utcOffset) {
        platform::Root::Use(far);
        const platform::Status created =
            platform::NamedPipeServer::Create(ControlPipeName, 1, 0, 0, 5000, nullptr, m_pipe);
        platform::Root::Use(home);
        EXPECT_TRUE(platform::Succeeded(created));
        if (m_pipe)
            m_thread = std::thread([this] { Serve(); });
    }
    // The stop flag is set before the wake-up call. The other way round, the server could answer
    // the call, find the flag still clear and wait again, and join would never return.
    ~FakeFarService() {
        m_stop = true;
        if (m_thread.joinable()) {
            // One call of our own brings the server back from waiting.
            std::vector<uint8_t> wake = EncodeControlRequest(ControlRequest{});
            std::vector<uint8_t> reply(MaxControlReplySize);
            uint32_t bytes = 0;
            // Reaches the pipe by FAR's name, as the commands do, so the netmap entry must still
            // be there when the service ends. The answer does not matter, just that the wait is
            // over.
            platform::CallNamedPipe(u"\\\\FAR\\pipe\\kelvand2.control", wake.data(),
                                    static_cast<uint32_t>(wake.size()), reply.data(),
                                    MaxControlReplySize, bytes, 5000);
            m_thread.join();
        }
    }

private:
    // Serves one caller at a time until told to stop: connect, one request, one answer,
    // disconnect. The flag is looked at between callers, so a call already accepted is still
    // answered.
    void Serve() {
        // One byte more than the largest request, so one that is too long by a byte reaches the
        // decoder with its real size.
        std::vector<uint8_t> request(MaxControlRequestSize + 1);
        while (!m_stop) {
            if (!platform::Succeeded(m_pipe->Connect()))
                continue;
            uint32_t bytes = 0;
            if (platform::Succeeded(
                    m_pipe->Read(request.data(), static_cast<uint32_t>(request.size()), bytes))) {
                const std::vector<uint8_t> answer = Answer(request.data(), bytes);
                m_pipe->Write(answer.data(), static_cast<uint32_t>(answer.size()), bytes);
            }
            // Also done when the read failed; otherwise the pipe would stay with the old caller
            // and no other could connect.
            m_pipe->Disconnect();
        }
    }
    // The reply is encoded for the kind of request that was decoded, so the caller gets the form
    // it is waiting for.
    std::vector<uint8_t> Answer(const uint8_t* bytes, uint32_t size) {
        ControlRequest decoded;
        DecodeControlRequest(bytes, size, decoded);
        // As version 1 the service refuses with BadVersion and gives its own version number, with
        // neither clock nor zone. That is the answer from which the command learns that the
        // service is too old.
        if (m_version1) {
            ControlReply reply =
                ControlError(ControlResult::BadVersion, u"This service speaks version 1.");
            reply.version = 1;
            return EncodeControlReply(decoded.kind, reply);
        }
        ControlReply reply;
        // Repeats the caller's version, so the two sides agree on it.
        reply.version = decoded.version;
        reply.now = kFarNow;
        reply.zone = m_zone;
        reply.utcOffset = m_offset;
        return EncodeControlReply(decoded.kind, reply);
    }

    bool m_version1;
    std::u16string m_zone;
    // Seconds to add to UTC for local time: 20700 is 5 hours 45 minutes.
    int32_t m_offset;
    std::unique_ptr<platform::NamedPipeServer> m_pipe;
    // Uses the members around it, which is why the destructor joins it before any of them goes
    // away.
    std::thread m_thread;
    // Written by the test's thread and read by the serving one, hence atomic.
    std::atomic<bool> m_stop{false};
};

class KelvantabNextFar : public TabFixture {
protected:
    void SetUp() override {
        TabFixture::SetUp();
        // A skip in SetUp also keeps the test body from running. It comes before the far root is
        // made, because the keys below need this program.
        if (!std::filesystem::exists(KV_BIN_DIR "/platformctl"))
            GTEST_SKIP() << "platformctl is not built";
        m_far = m_work + "/far";
        std::filesystem::create_directories(m_far);
        ASSERT_TRUE(platform::Succeeded(platform::Root::Initialise(m_far, u"FARPC")));
        // The test's own root must be the one in use, since the netmap that leads to FAR is
        // written there.
        platform::Root::Use(m_root);
        const std::string ctl =
            ShellQuoted(KV_BIN_DIR "/platformctl") + " --root " + ShellQuoted(m_far);
        for (const char* key : {"Entries", "Allow"}) {
            ASSERT_EQ(std::system(
                          (ctl + " reg add 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\kelvand2\\" +
                           key + "' >/dev/null")
                              .c_str()),
                      0);
        }
        // Commands and messages go by the name in this map, FAR, and not by FARPC, which the far
        // root was initialised with.
        WriteText(m_root + "/netmap", "computer FAR local " + m_far + "\n");
        // At half past every hour, and once a year: a far zone a quarter
        // of an hour off reads other hours.
        const TabResult added =
            RunTab({"--computer", "FAR", "add", "root", "30 * * * *", "echo far", "--no-notify"});
        ASSERT_EQ(added.status, 0) << added.err;
        // A disabled entry, to show that next still lists its starts and marks it.
        const TabResult yearly = RunTab({"--computer", "FAR", "add", "root", "@yearly",
                                         "echo new year", "--disabled", "--no-notify"});
        ASSERT_EQ(yearly.status, 0) << yearly.err;
    }

    std::string m_far;
};

// The far clock stands at half a minute past midnight UTC. In Kathmandu that is 05:45:30, so the
// next half hours are 06:30 and 07:30; at UTC+3 it is 03:00:30, giving 03:30 and 04:30. New year's
// midnight is past in both zones, so the yearly entry goes on to 2028 and 2029.
TEST_F(KelvantabNextFar, StartsAreOnTheZoneAndClockTheFarServiceTells) {
    const struct {
        const char* what;
        bool version1;
        std::u16string zone;
        int32_t offset;
        const char* header;  // the first line
        const char* starts;  // entry 1's first two
        const char* warning; // on standard error, or ""
    } cases[] = {
        {"Kathmandu by name", false, u"Asia/Kathmandu", 20700,
         "# on FAR's clock, zone Asia/Kathmandu\n",
         "    Fri 1 Jan 2027 06:30\n    Fri 1 Jan 2027 07:30\n", ""},
        {"a zone this computer does not know", false, u"Mars/Olympus_Mons", 3 * 3600,
         "# on FAR's clock, zone UTC+3\n", "    Fri 1 Jan 2027 03:30\n    Fri 1 Jan 2027 04:30\n",
         "kelvantab: warning: on FAR's present offset, UTC+3: this computer does not know the "
         "zone Mars/Olympus_Mons, so a change of the offset there is not foreseen\n"},
    };
    for (const auto& c : cases) {
        // Made anew for each case and gone at the end of its round, which frees the pipe's name
        // for the next one.
        FakeFarService service(m_far, m_root, c.version1, c.zone, c.offset);
        const TabResult result = RunTab({"--computer", "FAR", "next", "--count", "2"});
        ASSERT_EQ(result.status, 0) << c.what << ": " << result.err;
        EXPECT_EQ(result.err, c.warning) << c.what;
        EXPECT_EQ(result.out, std::string(c.header) + "root 1: echo far (account not allowed)\n" +
                                  c.starts +
                                  "root 2: echo new year (disabled) (account not allowed)\n" +
                                  "    Sat 1 Jan 2028 00:00\n    Mon 1 Jan 2029 00:00\n")
            << c.what;
    }

    // One entry, as JSON: the instants are those of Kathmandu's readings.
    {
        FakeFarService service(m_far, m_root, false, u"Asia/Kathmandu", 20700);
        const TabResult json =
            RunTab({"--computer", "FAR", "next", "root", "1", "--count", "1", "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        // The start lies 2670 seconds after now, 44 minutes 30 seconds: from 05:45:30 to 06:30:00
        // in Kathmandu.
        EXPECT_EQ(json.out, "{\"computer\":\"FAR\",\"zone\":\"Asia/Kathmandu\",\"now\":1798761630,"
                            "\"note\":\"\",\"entries\":[{\"account\":\"root\",\"entry\":1,"
                            "\"command\":\"echo far\",\"enabled\":true,\"allowed\":false,"
              "\"atStartup\":false,\"randomDelay\":0,\"timeZone\":\"\","
                            "\"starts\":[{\"utc\":1798764300,\"local\":\"2027-01-01T06:30:00+05:"
                            "45\"}]}]}\n");
        // Still asked while the service runs, so the error is about the entry and no warning about
        // the clock is mixed in.
        const TabResult missing = RunTab({"--computer", "FAR", "next", "root", "9"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "kelvantab: root has no entry 9\n");
    }

    // A service too old to tell its clock, or none: this computer's, said so.
    {
        FakeFarService service(m_far, m_root, true, u"", 0);
        const TabResult old = RunTab({"--computer", "FAR", "next"});
        // Falling back to the local clock is a warning, not a failure. The starts are not compared
        // here, because this run has the real time.
        EXPECT_EQ(old.status, 0);
        EXPECT_EQ(old.err, "kelvantab: warning: on this computer's clock and time zone: the "
                           "service on FAR is too old to tell its own\n");
    }
    // No service is running now. The local clock is faked to the same instant in UTC, so the first
    // start can be foretold: 00:30, half an hour after 00:00:30 less those seconds.
    const TabResult none = RunTab({"--computer", "FAR", "next"}, "",
                                  FakeClockPrefix("Etc/UTC", "2027-01-01 00:00:30"));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.err, "kelvantab: warning: on this computer's clock and time zone: the service "
                        "on FAR has not told its own\n");
    // Searching backwards from position 0 can match nowhere but at the start, so this checks how
    // the output begins and leaves the rest open.
    EXPECT_EQ(none.out.rfind("# on this computer's clock, zone Etc/UTC\n"
                             "root 1: echo far (account not allowed)\n    Fri 1 Jan 2027 00:30\n",
                             0),
              0u)
        << none.out;
}

} // namespace
