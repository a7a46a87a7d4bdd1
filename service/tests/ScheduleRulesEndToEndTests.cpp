// The schedule rules with the real manager and the real service: a fixed
// time across both daylight-saving nights, start-up entries, missed runs
// caught up and random delays, on clocks that libfaketime moves.
#include "ManagedComputer.h"

#include "platform/common/Text.h"
#include "platform/history/RunHistoryDatabase.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "store/ControlClient.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using platform::Succeeded;

int64_t Utc(const char* text) {
    std::tm parts{};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &parts), nullptr) << text;
    return static_cast<int64_t>(timegm(&parts));
}

// A libfaketime offset that puts the clock at `utc` now: an instant, so
// that a reading the clock repeats is no question.
std::string ClockAt(const char* utc) {
    return "+" + std::to_string(Utc(utc) - static_cast<int64_t>(std::time(nullptr))) + "s";
}

class ScheduleRulesEndToEnd : public ManagedComputer {
protected:
    void TearDown() override {
        platform::CloseRemoteSessions();
        ManagedComputer::TearDown();
    }

    // An entry of root at `minute` past `hour` every day; -1 for every one.
    void WriteDaily(uint32_t number, int minute, int hour, const std::string& command,
                    const EntryValues& values = {}) const {
        uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        uint8_t dow[1] = {0x7F};
        uint8_t hours[3] = {};
        uint8_t minutes[8] = {};
        for (int h = 0; h < 24; ++h) {
            if (hour < 0 || h == hour)
                hours[h / 8] |= static_cast<uint8_t>(1u << (h % 8));
        }
        for (int m = 0; m < 60; ++m) {
            if (minute < 0 || m == minute)
                minutes[m / 8] |= static_cast<uint8_t>(1u << (m % 8));
        }
        uint8_t month[2] = {0xFF, 0x0F};
        ASSERT_EQ(WriteEntry(u"root", number, platform::FromUtf8(command), dom, dow, hours, minutes,
                             month, 1, u"", 0, u"", u"", u"", 0, 2, 0, &values),
                  0);
    }
    std::vector<RunRecord> History() const {
        ControlRequest request;
        request.kind = ControlKind::History;
        ControlReply reply;
        if (!Succeeded(CallControlPipe(LocalName, request, reply)))
            return {};
        return reply.runs;
    }
    static std::vector<RunRecord> Of(const std::vector<RunRecord>& runs, uint32_t entry) {
        std::vector<RunRecord> found;
        for (const RunRecord& run : runs) {
            if (run.entry == entry)
                found.push_back(run);
        }
        return found;
    }
    // The manager on `fakeTime` (and `environment`), the service installed
    // and root allowed; the entries are written after this.
    bool Prepare(const std::string& fakeTime, const std::string& environment = "") {
        if (!StartManager(fakeTime, environment))
            return false;
        return RunProgram("-install").find("installed") != std::string::npos &&
               AddAllowedAccount(u"root", u"") == 0;
    }
    // The same once prepared, and the service started.
    bool StartAll(const std::string& fakeTime, const std::string& environment = "") {
        return StartManager(fakeTime, environment) && StartKelvand();
    }
    // A manager started again starts the installed service itself, and may
    // still be coming up (its old socket file is there before the new one
    // listens): the start is asked again until the service runs.
    bool StartKelvand() const {
        return Eventually(
                   [&] {
                       return Succeeded(platform::StartService(OpenKelvand(), {})) ||
                              State() == platform::ServiceRunning;
                   },
                   10000) &&
               WaitForState(platform::ServiceRunning, 5000);
    }
    bool StopKelvand() const {
        platform::ServiceStatusRecord status;
        platform::ControlService(OpenKelvand(), platform::ControlStop, status);
        return WaitForState(platform::ServiceStopped, 15000);
    }
    bool StopAll() { return StopKelvand() && StopManager(); }
    void Setting(const std::string& line) const {
        std::ofstream(m_root + "/platform.conf", std::ios::app) << line << "\n";
    }
};

// 02:30 does not happen in Berlin on 28 March 2027 and happens twice on 31
// October: each night it runs once. A wildcard entry after it in the list
// shows that the pass of the minute in question is over (records are made
// in the order of the list).
TEST_F(ScheduleRulesEndToEnd, AFixedTimeRunsOnceOnBothDaylightSavingNights) {
    if (!Exists(FakeTimeLibrary))
        GTEST_SKIP() << "no libfaketime";
    ASSERT_TRUE(Prepare(ClockAt("2027-03-28 00:59:50"), "TZ=Europe/Berlin"));
    WriteDaily(1, 30, 2, "true");
    WriteDaily(2, -1, -1, "true");
    ASSERT_TRUE(StopManager());
    auto passed = [&](int64_t minute) {
        return Eventually(
            [&] {
                for (const RunRecord& run : Of(History(), 2)) {
                    if (run.start >= minute)
                        return true;
                }
                return false;
            },
            60000);
    };
    // The history keeps 30 days: the spring's runs are gone by autumn.
    auto fixedSince = [&](int64_t from) {
        size_t count = 0;
        for (const RunRecord& run : Of(History(), 1))
            count += run.start >= from ? 1 : 0;
        return count;
    };
    // 01:59:50 CET; ten seconds later the clock reads 03:00 CEST.
    ASSERT_TRUE(StartAll(ClockAt("2027-03-28 00:59:50"), "TZ=Europe/Berlin"));
    ASSERT_TRUE(passed(Utc("2027-03-28 01:00:00")));
    std::vector<RunRecord> fixed = Of(History(), 1);
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_GE(fixed[0].start, Utc("2027-03-28 01:00:00")); // 03:00 CEST
    ASSERT_TRUE(StopAll());

    // 02:29:50 CEST: it runs at 02:30 ...
    ASSERT_TRUE(StartAll(ClockAt("2027-10-31 00:29:50"), "TZ=Europe/Berlin"));
    ASSERT_TRUE(passed(Utc("2027-10-31 00:30:00")));
    EXPECT_EQ(fixedSince(Utc("2027-10-31 00:00:00")), 1u);
    ASSERT_TRUE(StopAll());
    // ... and not when 02:30 comes again, in CET.
    ASSERT_TRUE(StartAll(ClockAt("2027-10-31 01:29:50"), "TZ=Europe/Berlin"));
    ASSERT_TRUE(passed(Utc("2027-10-31 01:30:00")));
    EXPECT_EQ(fixedSince(Utc("2027-10-31 00:00:00")), 1u);
}

// The boot id comes from a file of the test's own: a new one is a new boot.
TEST_F(ScheduleRulesEndToEnd, AnAtStartupEntryRunsAtTheFirstStartAfterABootOnly) {
    const std::string bootFile = m_work + "/boot_id";
    std::ofstream(bootFile) << "first-boot\n";
    Setting("boot_id_file=" + bootFile);
    EntryValues atStartup;
    atStartup.SetAtStartup(1);
    ASSERT_TRUE(Prepare(""));
    WriteDaily(1, -1, -1, "true", atStartup);
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(Eventually([&] { return Of(History(), 1).size() == 1; }));
    EXPECT_EQ(Of(History(), 1)[0].startedBy, u"at startup");

    // A restart of the service is no boot.
    ASSERT_TRUE(StopKelvand());
    ASSERT_TRUE(StartKelvand());
    WriteDaily(2, -1, -1, "true");
    ASSERT_EQ(Notify(), platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return !Of(History(), 2).empty(); }, 70000));
    EXPECT_EQ(Of(History(), 1).size(), 1u);

    std::ofstream(bootFile) << "second-boot\n";
    ASSERT_TRUE(StopKelvand());
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(Eventually([&] { return Of(History(), 1).size() == 2; }));
}

// An hourly entry runs at 11:00 (its first start catches up 10:00, which
// the new history has no run of); the service is stopped from 11:00 to 12:30
// and misses 12:00, which runs once when it starts again, and not at a
// second start.
TEST_F(ScheduleRulesEndToEnd, ARunMissedWhileStoppedIsCaughtUpOnce) {
    if (!Exists(FakeTimeLibrary))
        GTEST_SKIP() << "no libfaketime";
    EntryValues catchUp;
    catchUp.SetCatchUp(1);
    ASSERT_TRUE(Prepare(ClockAt("2027-06-01 10:59:55")));
    WriteDaily(1, 0, -1, "true", catchUp);
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(Eventually([&] { return Of(History(), 1).size() == 2; }));
    EXPECT_EQ(Of(History(), 1)[1].startedBy, u"catch-up");
    EXPECT_EQ(Of(History(), 1)[0].startedBy, u"");
    ASSERT_TRUE(StopAll());

    ASSERT_TRUE(StartAll(ClockAt("2027-06-01 12:30:00")));
    ASSERT_TRUE(Eventually([&] { return Of(History(), 1).size() == 3; }));
    const RunRecord caught = Of(History(), 1)[0];
    EXPECT_EQ(caught.startedBy, u"catch-up");
    EXPECT_GE(caught.start, Utc("2027-06-01 12:30:00"));
    ASSERT_TRUE(StopKelvand());
    ASSERT_TRUE(StartKelvand());
    // The start's catch-up comes before its first pass, whose records come
    // before the history answers the pass of another entry.
    WriteDaily(2, -1, -1, "true");
    ASSERT_EQ(Notify(), platform::Status::Success);
    ASSERT_TRUE(Eventually([&] { return !Of(History(), 2).empty(); }, 70000));
    EXPECT_EQ(Of(History(), 1).size(), 3u);

    // The history keeps the minute it was due at.
    std::unique_ptr<platform::RunHistoryDatabase> db;
    ASSERT_EQ(platform::RunHistoryDatabase::Open(m_root + "/history.db", db),
              platform::Status::Success);
    std::vector<platform::HistoryRun> runs;
    const uint32_t entry = 1;
    ASSERT_EQ(db->Query(u"root", &entry, 10, runs), platform::Status::Success);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].due, Utc("2027-06-01 12:00:00"));
    EXPECT_EQ(runs[2].due, Utc("2027-06-01 10:00:00"));
}

// A hundred entries due at 10:31 with RandomDelay 60 start over that
// minute, each once.
TEST_F(ScheduleRulesEndToEnd, RandomDelaysSpreadAMinutesStartsAndStartEachOnce) {
    if (!Exists(FakeTimeLibrary))
        GTEST_SKIP() << "no libfaketime";
    EntryValues delayed;
    delayed.SetRandomDelay(60);
    constexpr uint32_t Entries = 100;
    ASSERT_TRUE(Prepare(ClockAt("2027-06-01 10:30:50")));
    for (uint32_t n = 1; n <= Entries; ++n)
        WriteDaily(n, 31, 10, "true", delayed);
    ASSERT_TRUE(StartKelvand());
    const int64_t due = Utc("2027-06-01 10:31:00");
    std::vector<RunRecord> runs;
    ASSERT_TRUE(Eventually(
        [&] {
            runs = History();
            return runs.size() >= Entries;
        },
        120000));
    std::set<uint32_t> entries;
    int quarters[4] = {};
    for (const RunRecord& run : runs) {
        entries.insert(run.entry);
        ASSERT_GE(run.start, due);
        ASSERT_LT(run.start, due + 61);
        ++quarters[std::min<int64_t>((run.start - due) / 15, 3)];
    }
    EXPECT_EQ(entries.size(), size_t(Entries));
    // Uniform over the minute: each quarter gets about 25; fewer than 5
    // would happen by chance less than once in a million runs.
    for (int q = 0; q < 4; ++q)
        EXPECT_GE(quarters[q], 5) << "quarter " << q;
    EXPECT_EQ(runs.size(), size_t(Entries));
}

} // namespace
