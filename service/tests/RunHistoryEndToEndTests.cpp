// The run history, Run Now and the control pipe with the real manager and
// the real service, on a faked clock that starts just before 10:31.
#include "ManagedComputer.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/history/RunHistoryDatabase.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "platform/tests/support/PosixLocks.h"
#include "platform/tests/support/TestProcess.h"
#include "service/Messages.h"
#include "store/ControlClient.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sys/stat.h>

namespace {

using platform::Succeeded;

// Monday 2026-01-05, three seconds before 10:31.
constexpr char kBeforeBoundary[] = "2026-01-05 10:30:57";

// The faked start as seconds since 1970, reading 10:30:57 as UTC. It must name the same moment as
// `kBeforeBoundary`: tm_year counts from 1900 and tm_mon from 0, so 126 and 0 stand for January
// 2026. A change to one has to be made to the other.
int64_t FakeStart() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 30;
    t.tm_sec = 57;
    return static_cast<int64_t>(timegm(&t));
}

class RunHistoryEndToEnd : public ManagedComputer {
protected:
    // Closes the remote sessions while the managed computer still exists, and only then lets the
    // base class take it down.
    void TearDown() override {
        platform::CloseRemoteSessions();
        ManagedComputer::TearDown();
    }

    // An entry of root due every day at 10:MM for each of `minutes`.
    void WriteRootEntry(uint32_t number, std::initializer_list<int> minutes,
                        const std::string& command, uint32_t enabled = 1) const {
        // Each mask holds one bit per value, lowest bit first. Three full bytes and 0x7F make 31
        // days; 0xFF and 0x0F make 12 months; for the hour, bit 2 of byte 1 is 8 + 2 = 10.
        uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        uint8_t dow[1] = {0x7F};
        uint8_t hour[3] = {0, 0x04, 0}; // 10
        uint8_t minuteMask[8] = {};
        for (int minute : minutes) {
            // Minute 31 sets bit 7 of byte 3 (0x80), and minute 59 sets bit 3 of byte 7 (0x08).
            // Nothing checks the range, so callers must pass 0 to 59.
            minuteMask[minute / 8] |= static_cast<uint8_t>(1u << (minute % 8));
        }
        uint8_t month[2] = {0xFF, 0x0F};
        // A failed ASSERT here leaves only this helper. The test is marked as failed but goes on
        // without the entry.
        ASSERT_EQ(WriteEntry(u"root", number, platform::FromUtf8(command), dom, dow, hour,
                             minuteMask, month, enabled, u"", 0, u"", u"", u"", 0, 2, 0),
                  0);
    }
    // Adds a value to the key of an entry of root that `WriteRootEntry` has already made. The
    // tests do this before `StartKelvand`, as nothing here tells a running service about the
    // change.
    void SetEntryValue(uint32_t number, const std::u16string& name, uint32_t value) const {
        SetDword(std::u16string(EntriesKey) + u"\\root\\" +
                     platform::FromUtf8(std::to_string(number)),
                 name, value);
    }

    // Checks only that the pipe call itself went through. A refusal or an unknown entry still
    // counts as a successful call, so callers look at `result` themselves. An empty computer name
    // means the local one.
    ControlReply Call(const ControlRequest& request, const std::u16string& computer = u"") const {
        ControlReply reply;
        const platform::Status status = CallControlPipe(
            computer.empty() ? std::u16string(LocalName) : computer, request, reply);
        EXPECT_EQ(status, platform::Status::Success);
        return reply;
    }
    std::vector<RunRecord> History(const std::u16string& computer = u"") const {
        ControlRequest request;
        request.kind = ControlKind::History;
        return Call(request, computer).runs;
    }
    // Narrows the history to one entry of root. The tests rely on the newest run coming first.
    std::vector<RunRecord> HistoryOfEntry(uint32_t entry) const {
        ControlRequest request;
        request.kind = ControlKind::History;
        request.scope = HistoryScope::Entry;
        request.account = u"root";
        request.entry = entry;
        return Call(request).runs;
    }
    // Keeps the order of `runs`, so index 0 is still the newest run of the entry. Callers use
    // at(0), which throws and so fails the test if the entry has no run.
    static std::vector<RunRecord> Of(const std::vector<RunRecord>& runs, uint32_t entry) {
        std::vector<RunRecord> found;
        for (const RunRecord& run : runs) {
            if (run.entry == entry) {
                found.push_back(run);
            }
        }
        return found;
    }
    // `Running` is one of the `RunEnd` values, so a count of 0 for it means that no run in the
    // list is still going.
    static size_t Ended(const std::vector<RunRecord>& runs, RunEnd how) {
        size_t count = 0;
        for (const RunRecord& run : runs) {
            count += run.ended == static_cast<uint32_t>(how) ? 1 : 0;
        }
        return count;
    }
    ControlReply RunNow(const std::u16string& account, uint32_t entry) const {
        ControlRequest request;
        request.kind = ControlKind::RunNow;
        request.account = account;
        request.entry = entry;
        return Call(request);
    }
    std::vector<RunRecord> Running() const {
        ControlRequest request;
        request.kind = ControlKind::Running;
        return Call(request).runs;
    }
    // A task that runs until the test leaves the mark.
    std::string UntilMark(const std::string& name) const {
        return "while [ ! -e " + Mark(name) + " ]; do sleep 0.1; done";
    }
    // The temporary stream is closed at the end of the statement. The waiting task tests only that
    // the file exists, so its content doesn't matter.
    void Release(const std::string& name) const { std::ofstream(Mark(name)) << "go\n"; }

    // What a daemon does to leave its starter: a fork by setsid -f into a
    // session of its own, whose shell the task's shell does not wait for.
    // The daemon, its pid in the mark `pidMark`, runs until the mark
    // "release"; `stubborn` ignores SIGTERM.
    std::string Daemonize(const std::string& pidMark, bool stubborn) const {
        return std::string("setsid -f sh -c '") + (stubborn ? "trap \"\" TERM; " : "") +
               "echo $$ > " + Mark(pidMark) + "; " + UntilMark("release") +
               "' </dev/null >/dev/null 2>&1";
    }
    // The pid a task left in the mark, once it is there.
    pid_t PidIn(const std::string& name) const {
        pid_t pid = 0;
        Eventually([&] {
            pid = static_cast<pid_t>(std::atoi(FirstLine(Mark(name)).c_str()));
            return pid > 0;
        });
        return pid;
    }
    // Lets every daemon of the test end, and ends those that do not.
    struct Releaser {
        const RunHistoryEndToEnd* test;
        std::vector<pid_t> pids;
        ~Releaser() {
            test->Release("release");
            for (const pid_t pid : pids) {
                if (pid > 0 && testsupport::IsAlive(pid)) {
                    kill(pid, SIGKILL);
                }
            }
        }
    };
    size_t EventsWithId(uint32_t id, std::vector<std::u16string>* strings = nullptr) const {
        size_t count = 0;
        for (const auto& record : ServiceEvents()) {
            if (record.eventId == id) {
                ++count;
                if (strings != nullptr) {
                    *strings = record.strings;
                }
            }
        }
        return count;
    }

    // The manager on the faked clock, the service installed, root allowed.
    bool Start() {
        return StartManager(kBeforeBoundary) &&
               RunProgram("-install").find("installed") != std::string::npos &&
               AddAllowedAccount(u"root", u"") == 0;
    }
    bool StartKelvand() const {
        return Succeeded(platform::StartService(OpenKelvand(), {})) &&
               WaitForState(platform::ServiceRunning, 30000);
    }
    // The process of this test's service: the one running its program.
    int ServicePid() const {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::canonical(m_program, error);
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::error_code ignored;
            const std::filesystem::path exe =
                std::filesystem::read_symlink(entry.path() / "exe", ignored);
            if (!ignored && exe == program) {
                return std::atoi(entry.path().filename().c_str());
            }
        }
        return 0;
    }
    // Runs Run Now of root's entry until it is recorded as finished.
    uint64_t RunToTheEnd(uint32_t entry) const {
        const ControlReply started = RunNow(u"root", entry);
        EXPECT_EQ(started.result, ControlResult::Success) << platform::ToUtf8(started.message);
        EXPECT_TRUE(Eventually([&] {
            const std::vector<RunRecord> runs = HistoryOfEntry(entry);
            return !runs.empty() && runs[0].run == started.run &&
                   runs[0].ended == uint32_t(RunEnd::Finished);
        }));
        return started.run;
    }
    // What the sqlite3 program prints for `sql` on the history file.
    std::string OutsideSql(const std::string& sql) const {
        int status = -1;
        const std::string out =
            RunCommand("sqlite3 " + platform::Root::HistoryFile() + " \"" + sql + "\"", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
};

// Five entries fall due together at 10:31, three seconds after the faked start, and each ends in
// its own way: exit code, signal, a measurable duration, too much output and a failed logon.
TEST_F(RunHistoryEndToEnd, EachRunIsRecordedWithItsResultItsOutputAndWhyItEnded) {
    ASSERT_TRUE(Start());
    WriteRootEntry(1, {31}, "echo out; echo err >&2; exit 3");
    // $$ is the process number of the shell, so the task's own shell dies of the signal, not a
    // child of it.
    WriteRootEntry(2, {31}, "kill -TERM $$");
    WriteRootEntry(3, {31}, "sleep 1");
    WriteRootEntry(4, {31}, "head -c 70000 /dev/zero | tr '\\0' a");
    // Written out in full because it needs a logon account, which `WriteRootEntry` leaves empty.
    // The 0x80 in byte 3 of the minutes is minute 31 again.
    ASSERT_EQ(WriteEntry(u"root", 5, u"true", {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F}, {0, 0x04, 0},
                         {0, 0, 0, 0x80, 0, 0, 0, 0}, {0xFF, 0x0F}, 1, u"", 1, u"nosuchaccount",
                         u"", u"wrong", 0, 2, 0),
              0);
    ASSERT_TRUE(StartKelvand());

    std::vector<RunRecord> runs;
    // A run has its record while it is still going, so five records alone are not enough: results,
    // durations and output are complete only once none is running.
    ASSERT_TRUE(Eventually(
        [&] {
            runs = History();
            return runs.size() == 5 && Ended(runs, RunEnd::Running) == 0;
        },
        60000));
    const RunRecord exited = Of(runs, 1).at(0);
    EXPECT_EQ(exited.ended, uint32_t(RunEnd::Finished));
    EXPECT_EQ(exited.exitStatus, 3);
    EXPECT_EQ(exited.signal, 0u);
    EXPECT_EQ(exited.account, u"root");
    EXPECT_EQ(exited.ranAs, u"root");
    // Empty for a scheduled run; a run started by Run Now carries the caller's account here.
    EXPECT_EQ(exited.startedBy, u"");
    EXPECT_EQ(exited.command, u"echo out; echo err >&2; exit 3");
    EXPECT_GE(exited.start, FakeStart());
    EXPECT_GE(exited.end, exited.start);

    const RunRecord signalled = Of(runs, 2).at(0);
    // A run ended by a signal has no exit code: the status is -1 and the signal number stands in
    // its own field.
    EXPECT_EQ(signalled.exitStatus, -1);
    EXPECT_EQ(signalled.signal, uint32_t(SIGTERM));
    EXPECT_GE(Of(runs, 3).at(0).durationMs, 1000u);
    EXPECT_EQ(Of(runs, 5).at(0).ended, uint32_t(RunEnd::LogonFailed));

    ControlRequest output;
    output.kind = ControlKind::Output;
    output.run = exited.run;
    ControlReply got = Call(output);
    // Both streams go into one output, in the order they were written.
    EXPECT_EQ(std::string(got.output.begin(), got.output.end()), "out\nerr\n");
    EXPECT_FALSE(got.cut);

    output.run = Of(runs, 4).at(0).run;
    got = Call(output);
    const std::string mark = platform::TaskOutput::CutMark;
    // The mark comes on top of the kept bytes and isn't counted in them. This is an ASSERT because
    // the next line steps back from the end by the length of the mark.
    ASSERT_EQ(got.output.size(), MaxKeptOutputBytes + mark.size());
    EXPECT_EQ(std::string(got.output.end() - mark.size(), got.output.end()), mark);
    EXPECT_TRUE(got.cut);
    EXPECT_EQ(got.droppedBytes, 70000u - MaxKeptOutputBytes);
    EXPECT_EQ(Of(runs, 4).at(0).droppedBytes, 70000u - MaxKeptOutputBytes);

    output.run = 999999;
    EXPECT_EQ(Call(output).result, ControlResult::NotFound);
}

TEST_F(RunHistoryEndToEnd, RunNowStartsAnAllowedAccountsEntryAndRetentionKeepsTheNewest) {
    TestUser stranger;
    ASSERT_TRUE(stranger.IsCreated());
    ASSERT_TRUE(Start());
    std::ofstream(m_root + "/platform.conf", std::ios::app) << "history_runs=2\nhistory_days=2\n";
    {
        // Runs of an earlier life of the service: one three days old, one of
        // yesterday.
        std::unique_ptr<platform::RunHistoryDatabase> db;
        // The database is opened directly, before the service starts, and the enclosing block
        // closes it again before `StartKelvand`.
        ASSERT_EQ(platform::RunHistoryDatabase::Open(platform::Root::HistoryFile(), db),
                  platform::Status::Success);
        RunRecord old;
        old.account = u"root";
        old.entry = 9;
        old.command = u"old";
        // Three days is past the limit of two set above, while the one day of `recent` is within
        // it. Only `recent` should be left when the service first answers.
        old.start = FakeStart() - 3 * 86400;
        ASSERT_EQ(db->Insert(old, "", false), platform::Status::Success);
        RunRecord recent = old;
        // The copy is taken after the insert, so its run number is cleared for the second record
        // to get one of its own.
        recent.run = 0;
        recent.command = u"recent";
        recent.start = FakeStart() - 86400;
        ASSERT_EQ(db->Insert(recent, "", false), platform::Status::Success);
    }
    // 10:59 is 28 minutes away on the faked clock, so the schedule starts none of these entries
    // and each new run comes from Run Now.
    WriteRootEntry(1, {59}, "echo enabled");
    WriteRootEntry(2, {59}, "echo disabled", 0);
    const std::u16string strangerName = platform::FromUtf8(stranger.Name());
    // Minute 59 is bit 3 of byte 7, hence 0x08. The entry is valid, but `Start` has allowed only
    // root, so the account is the sole reason for the refusal below.
    ASSERT_EQ(WriteEntry(strangerName, 1, u"echo stranger", {0xFF, 0xFF, 0xFF, 0x7F}, {0x7F},
                         {0, 0x04, 0}, {0, 0, 0, 0, 0, 0, 0, 0x08}, {0xFF, 0x0F}, 1, u"", 0, u"",
                         u"", u"", 0, 2, 0),
              0);
    ASSERT_TRUE(StartKelvand());

    const std::vector<RunRecord> before = History();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].command, u"recent");

    for (const uint32_t entry : {1u, 2u}) {
        // The upper-case name must find the account root. Entry 2 is disabled, which stops its
        // schedule but not Run Now.
        const ControlReply started = RunNow(u"ROOT", entry);
        ASSERT_EQ(started.result, ControlResult::Success) << platform::ToUtf8(started.message);
        // Numbers go on from the records already in the database, so a new run can't be mistaken
        // for one of an earlier life.
        EXPECT_GT(started.run, before[0].run);
        ASSERT_TRUE(Eventually([&] {
            const std::vector<RunRecord> runs = HistoryOfEntry(entry);
            return !runs.empty() && runs[0].run == started.run &&
                   runs[0].ended == uint32_t(RunEnd::Finished);
        }));
        const RunRecord run = HistoryOfEntry(entry).at(0);
        EXPECT_EQ(run.startedBy, u"root");
        EXPECT_EQ(run.exitStatus, 0);
    }
    EXPECT_EQ(RunNow(strangerName, 1).result, ControlResult::Refused);
    EXPECT_EQ(RunNow(u"root", 77).result, ControlResult::NotFound);
    EXPECT_EQ(RunNow(u"nobody-at-all", 1).result, ControlResult::NotFound);

    // By count: the two newest runs of the entry stay.
    std::vector<uint64_t> numbers;
    // Entry 1 has already run once above, so these make four runs. With a limit of two, only
    // numbers[2] and numbers[1] may stay, newest first.
    for (int i = 0; i < 3; ++i) {
        const ControlReply started = RunNow(u"root", 1);
        ASSERT_EQ(started.result, ControlResult::Success);
        numbers.push_back(started.run);
    }
    ASSERT_TRUE(Eventually([&] {
        const std::vector<RunRecord> runs = HistoryOfEntry(1);
        return runs.size() == 2 && runs[0].run == numbers[2] && runs[1].run == numbers[1] &&
               Ended(runs, RunEnd::Running) == 0;
    }));
}

// Version 2: the service tells its clock and zone (here not this test's),
// and the last run of each entry in one answer; version 1 requests are
// answered in version 1.
TEST_F(RunHistoryEndToEnd, TheServiceTellsItsClockAndZoneAndTheLastRunOfEachEntry) {
    // Does the steps of `Start` itself, because the manager needs a time zone in its environment.
    ASSERT_TRUE(StartManager(kBeforeBoundary, "TZ=Asia/Kathmandu") &&
                RunProgram("-install").find("installed") != std::string::npos &&
                AddAllowedAccount(u"root", u"") == 0);
    WriteRootEntry(1, {59}, "echo one");
    WriteRootEntry(2, {59}, "echo two");
    ASSERT_TRUE(StartKelvand());

    ControlRequest request;
    request.kind = ControlKind::Clock;
    const ControlReply clock = Call(request);
    ASSERT_EQ(clock.result, ControlResult::Success) << platform::ToUtf8(clock.message);
    EXPECT_EQ(clock.version, 2u);
    EXPECT_EQ(clock.zone, u"Asia/Kathmandu");
    // 18000 + 2700 = 20700 seconds. The next check therefore allows 21300: the zone's offset in
    // either direction and ten minutes for the test to get here.
    EXPECT_EQ(clock.utcOffset, 5 * 3600 + 45 * 60);
    // The faked moment, read on either zone's clock, not the real one.
    EXPECT_LT(std::llabs(clock.now - FakeStart()), clock.utcOffset + 600);

    uint64_t lastOfOne = 0;
    uint64_t lastOfTwo = 0;
    // Entry 1 runs twice, so the answer must pick its later run; the second assignment overwrites
    // the first number.
    for (const uint32_t entry : {1u, 1u, 2u}) {
        const ControlReply started = RunNow(u"root", entry);
        ASSERT_EQ(started.result, ControlResult::Success);
        (entry == 1 ? lastOfOne : lastOfTwo) = started.run;
    }
    request.kind = ControlKind::LastRuns;
    std::vector<RunRecord> last;
    // `LastRuns` doesn't show the first run of entry 1, so `Running` is asked as well to be sure
    // that this one has ended too.
    ASSERT_TRUE(Eventually([&] {
        last = Call(request).runs;
        return Running().empty() && last.size() == 2 && Ended(last, RunEnd::Running) == 0;
    }));
    // Newest first across entries: entry 2 was started last and leads.
    EXPECT_EQ(last[0].run, lastOfTwo);
    EXPECT_EQ(last[0].entry, 2u);
    EXPECT_EQ(last[1].run, lastOfOne);
    EXPECT_EQ(last[1].entry, 1u);
    // This answer leaves out the command text, although the entry has one.
    EXPECT_TRUE(last[1].command.empty());
    EXPECT_EQ(last[1].exitStatus, 0);

    // A version 1 client gets its answer in version 1.
    request.kind = ControlKind::Running;
    EXPECT_EQ(Call(request).version, 1u);
}

TEST_F(RunHistoryEndToEnd, TheControlPipeAnswersFromAnotherComputerAndSurvivesBadRequests) {
    ASSERT_TRUE(Start());
    std::ofstream(m_root + "/netmap") << "computer SELF local " << m_root << "\n";
    WriteRootEntry(1, {59}, UntilMark("release"));
    WriteRootEntry(2, {31}, "echo scheduled");
    ASSERT_TRUE(StartKelvand());

    const ControlReply started = RunNow(u"root", 1);
    ASSERT_EQ(started.result, ControlResult::Success);
    std::vector<RunRecord> running = Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].run, started.run);
    EXPECT_GT(running[0].processId, 0u);

    // Garbage, a short message, another version: each an error reply.
    const std::vector<std::vector<uint8_t>> bad = {
        {0xFF, 0xFF, 0xFF},
        {},
        {static_cast<uint8_t>(ControlVersion + 1), 0, 0, 0, 4, 0, 0, 0},
        {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F},
    };
    for (const std::vector<uint8_t>& request : bad) {
        std::vector<uint8_t> reply(MaxControlReplySize);
        uint32_t bytes = 0;
        ASSERT_EQ(platform::CallNamedPipe(ControlPipeName, request.data(),
                                          static_cast<uint32_t>(request.size()), reply.data(),
                                          MaxControlReplySize, bytes, 0),
                  platform::Status::Success);
        ControlReply decoded;
        ASSERT_TRUE(DecodeControlReply(ControlKind::Running, reply.data(), bytes, decoded));
        EXPECT_NE(decoded.result, ControlResult::Success);
        EXPECT_FALSE(decoded.message.empty());
    }

    // The service goes on scheduling, and the history reads the same from
    // a second computer as from its own.
    ASSERT_TRUE(Eventually([&] { return Of(History(), 2).size() == 1; }, 30000));
    Release("release");
    ASSERT_TRUE(Eventually([&] { return Running().empty(); }));
    std::vector<RunRecord> local;
    std::vector<RunRecord> remote;
    ASSERT_TRUE(Eventually([&] {
        local = History();
        return Ended(local, RunEnd::Running) == 0;
    }));
    remote = History(u"SELF");
    ASSERT_EQ(remote.size(), local.size());
    for (size_t i = 0; i < local.size(); ++i) {
        EXPECT_EQ(remote[i].run, local[i].run);
        EXPECT_EQ(remote[i].command, local[i].command);
    }
}

// Another program (root's sqlite3, a backup) opening the file beside the
// live service must find it in use: the service's locks must all be held.
TEST_F(RunHistoryEndToEnd, AnotherProgramOnTheFileLosesNoRunEvenAfterAKill) {
    ASSERT_TRUE(Start());
    WriteRootEntry(1, {59}, "echo before");
    WriteRootEntry(2, {59}, "echo after");
    ASSERT_TRUE(StartKelvand());
    std::vector<uint64_t> runs = {RunToTheEnd(1), RunToTheEnd(1)};
    const int pid = ServicePid();
    ASSERT_GT(pid, 0);
    const int held = PosixLocksHeldOn(platform::Root::HistoryFile(), pid);
    EXPECT_GT(held, 0) << "the service holds no lock on its open history";

    EXPECT_EQ(OutsideSql("SELECT count(*) FROM runs WHERE run = " + std::to_string(runs[0])),
              "1\n");
    OutsideSql("CREATE TABLE outside(x); INSERT INTO outside VALUES(1);");
    EXPECT_EQ(PosixLocksHeldOn(platform::Root::HistoryFile(), pid), held);
    runs.push_back(RunToTheEnd(2));
    runs.push_back(RunToTheEnd(2));

    ASSERT_TRUE(RunShell("kill -KILL " + std::to_string(pid)));
    ASSERT_TRUE(Eventually([&] { return !Exists("/proc/" + std::to_string(pid) + "/exe"); }));
    EXPECT_EQ(OutsideSql("PRAGMA integrity_check"), "ok\n");
    std::string numbers;
    for (const uint64_t run : runs) {
        numbers += (numbers.empty() ? "" : ",") + std::to_string(run);
    }
    EXPECT_EQ(OutsideSql("SELECT count(*) FROM runs WHERE reason = 1 AND run IN (" + numbers + ")"),
              std::to_string(runs.size()) + "\n");
    EXPECT_EQ(OutsideSql("SELECT x FROM outside"), "1\n");
}

// A program holding the file's write lock longer than the busy time-out:
// the runs of that time wait and are written once it lets go, and a read
// meanwhile says why it cannot answer instead of giving an old list.
TEST_F(RunHistoryEndToEnd, RunsWaitWhileAnotherProgramHoldsTheFileAndAreWrittenAfter) {
    ASSERT_TRUE(Start());
    WriteRootEntry(1, {59}, "echo held");
    ASSERT_TRUE(StartKelvand());
    const uint64_t first = RunToTheEnd(1);

    // sqlite3 holds the write lock from its BEGIN until the test lets go
    // (at most a minute, should the test end before).
    const std::string release = Mark("unlock");
    const std::string script = Mark("hold.sh");
    std::ofstream(script) << "{ echo 'BEGIN IMMEDIATE;'; echo '.system touch " << Mark("held")
                          << "';\n  i=0; while [ ! -e " << release
                          << " ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done;\n"
                          << "  echo 'COMMIT;'; } | sqlite3 " << platform::Root::HistoryFile()
                          << "\n";
    platform::ProcessInfo holder;
    ASSERT_TRUE(StartBackground("sh " + script, holder));
    ASSERT_TRUE(Eventually([&] { return Exists(Mark("held")); }));

    std::vector<uint64_t> during;
    for (int i = 0; i < 3; ++i) {
        const ControlReply started = RunNow(u"root", 1);
        ASSERT_EQ(started.result, ControlResult::Success);
        during.push_back(started.run);
    }
    // Once the writer has met the lock (after its busy time-out), a read
    // says so.
    ControlRequest request;
    request.kind = ControlKind::History;
    ControlReply busy;
    EXPECT_TRUE(Eventually(
        [&] {
            busy = Call(request);
            return busy.result != ControlResult::Success;
        },
        60000));
    EXPECT_EQ(busy.result, ControlResult::Failed);
    EXPECT_NE(busy.message.find(u"runs wait to be recorded"), std::u16string::npos)
        << platform::ToUtf8(busy.message);
    std::ofstream(release) << "go\n";
    int holderStatus = -1;
    EXPECT_TRUE(Succeeded(platform::WaitForProcess(holder, 30000, holderStatus)));

    std::vector<RunRecord> runs;
    ASSERT_TRUE(Eventually([&] {
        runs = HistoryOfEntry(1);
        return runs.size() == 4 && Ended(runs, RunEnd::Running) == 0;
    }));
    EXPECT_EQ(runs[3].run, first);
    for (size_t i = 0; i < during.size(); ++i) {
        EXPECT_EQ(runs[2 - i].run, during[i]);
        EXPECT_EQ(runs[2 - i].ended, uint32_t(RunEnd::Finished));
    }
}

// Takes a little over a minute: a run still going at its next minute, and a
// time limit of one minute, need that minute to pass.
TEST_F(RunHistoryEndToEnd, OverlapRulesAndTheTimeLimitActAtTheNextMinute) {
    ASSERT_TRUE(Start());
    // Rules 0, 1 and 2 go to entries 1, 2 and 3. Each is due at 10:31 and 10:32 and waits for the
    // same mark, so the first run is still going when the second falls due.
    for (uint32_t rule = 0; rule <= 2; ++rule) {
        WriteRootEntry(rule + 1, {31, 32}, UntilMark("release"));
        SetEntryValue(rule + 1, u"Overlap", rule);
    }
    // It ignores SIGTERM, so only the SIGKILL after the grace ends it.
    WriteRootEntry(4, {31}, "trap '' TERM; while :; do sleep 1; done");
    SetEntryValue(4, u"TimeLimit", 1);
    ASSERT_TRUE(StartKelvand());

    std::vector<RunRecord> runs;
    // The minute 10:32 begins about 63 seconds after the faked start and the time limit ends at
    // about the same time, followed by the grace. The 150 seconds leave room for a slow machine.
    ASSERT_TRUE(Eventually(
        [&] {
            runs = History();
            return Ended(Of(runs, 4), RunEnd::TimeLimit) == 1 && Of(runs, 2).size() == 2 &&
                   Ended(Of(runs, 3), RunEnd::OverlapStopped) == 1;
        },
        150000));
    const RunRecord limited = Of(runs, 4).at(0);
    EXPECT_EQ(limited.signal, uint32_t(SIGKILL));
    EXPECT_GE(limited.durationMs, 60000u);

    // Rule 0: two runs going at once; rule 1: the second start skipped;
    // rule 2: the first stopped, the second going.
    EXPECT_EQ(Ended(Of(runs, 1), RunEnd::Running), 2u);
    // A skipped start gets a record too, which is why entry 2 has two runs but only one going.
    EXPECT_EQ(Ended(Of(runs, 2), RunEnd::OverlapSkipped), 1u);
    EXPECT_EQ(Ended(Of(runs, 2), RunEnd::Running), 1u);
    EXPECT_EQ(Of(runs, 3).size(), 2u);
    // Index 1 is the older run, from 10:31. Its loop doesn't ignore SIGTERM, so it needs no
    // SIGKILL.
    EXPECT_EQ(Of(runs, 3).at(1).signal, uint32_t(SIGTERM));
    // Two of entry 1 and one each of entries 2 and 3 make four; entry 4 has already been killed.
    EXPECT_EQ(Running().size(), 4u);

    // One mark frees all four tasks; without it they would wait for ever.
    Release("release");
    ASSERT_TRUE(Eventually([&] { return Running().empty(); }));
}

// A task that daemonizes leaves its process group, not its control group:
// its time limit ends what it left running after its own shell had
// finished, here a daemon that ignores SIGTERM (so at the SIGKILL after the
// grace), and the run is recorded as ended by the limit. Takes a little
// over a minute, as the limit is one.
TEST_F(RunHistoryEndToEnd, ATimeLimitEndsTheDaemonATaskLeftBehind) {
    std::string why;
    if (!testsupport::MachineGivesControlGroups(why)) {
        GTEST_SKIP() << why;
    }
    Releaser releaser{this, {}};
    ASSERT_TRUE(Start());
    WriteRootEntry(1, {31}, Daemonize("daemon", true));
    SetEntryValue(1, u"TimeLimit", 1);
    ASSERT_TRUE(StartKelvand());

    const pid_t daemon = PidIn("daemon");
    releaser.pids.push_back(daemon);
    ASSERT_GT(daemon, 0);
    // The task's own shell is done; the daemon is not part of its process group.
    ASSERT_TRUE(Eventually([&] {
        const std::vector<RunRecord> runs = History();
        return runs.size() == 1 && runs[0].exitStatus == 0;
    }));
    EXPECT_TRUE(testsupport::IsAlive(daemon));
    EXPECT_NE(getsid(daemon), getsid(0));

    ASSERT_TRUE(Eventually([&] { return !testsupport::IsAlive(daemon); }, 150000));
    std::vector<RunRecord> runs;
    ASSERT_TRUE(Eventually([&] {
        runs = History();
        return runs.size() == 1 && runs[0].ended == uint32_t(RunEnd::TimeLimit);
    }));
    EXPECT_EQ(runs[0].exitStatus, 0);
    EXPECT_EQ(EventsWithId(MsgNoTaskGroups), 0u);
}

// The overlap rule's stop-then-start: the running one is ended with all it
// started, its background child and the daemon it left in a session of its
// own; the new one runs.
TEST_F(RunHistoryEndToEnd, AStopForANewRunEndsTheDaemonTheRunningOneLeftBehind) {
    std::string why;
    if (!testsupport::MachineGivesControlGroups(why)) {
        GTEST_SKIP() << why;
    }
    Releaser releaser{this, {}};
    ASSERT_TRUE(Start());
    WriteRootEntry(1, {59},
                   UntilMark("release") + " & echo $! > " + Mark("child") + "; " +
                       Daemonize("daemon", false) + "; wait");
    SetEntryValue(1, u"Overlap", 2);
    ASSERT_TRUE(StartKelvand());

    const ControlReply first = RunNow(u"root", 1);
    ASSERT_EQ(first.result, ControlResult::Success);
    const pid_t child = PidIn("child");
    const pid_t daemon = PidIn("daemon");
    releaser.pids = {child, daemon};
    ASSERT_GT(child, 0);
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(testsupport::IsAlive(daemon));
    std::remove(Mark("child").c_str());
    std::remove(Mark("daemon").c_str());

    const ControlReply second = RunNow(u"root", 1);
    ASSERT_EQ(second.result, ControlResult::Success);
    releaser.pids.push_back(PidIn("child"));
    releaser.pids.push_back(PidIn("daemon"));
    EXPECT_TRUE(Eventually([&] { return !testsupport::IsAlive(child); }));
    EXPECT_TRUE(Eventually([&] { return !testsupport::IsAlive(daemon); }));
    ASSERT_TRUE(Eventually([&] {
        const std::vector<RunRecord> runs = HistoryOfEntry(1);
        return runs.size() == 2 && runs[1].run == first.run &&
               runs[1].ended == uint32_t(RunEnd::OverlapStopped) &&
               runs[0].ended == uint32_t(RunEnd::Running);
    }));
    EXPECT_TRUE(testsupport::IsAlive(releaser.pids[3]));
}

// Where the service cannot make control groups (here the setting names a
// folder that is no cgroup2 file system), tasks start all the same, the
// service says so once, and a stop still ends the running one's process
// group.
TEST_F(RunHistoryEndToEnd, WithoutControlGroupsTasksRunAndTheServiceSaysSoOnce) {
    Releaser releaser{this, {}};
    ASSERT_TRUE(Start());
    const std::string plain = Mark("not-a-cgroup");
    ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "task_cgroup_mount=" << plain << "\n";
    WriteRootEntry(1, {59}, UntilMark("release") + " & echo $! > " + Mark("child") + "; wait");
    SetEntryValue(1, u"Overlap", 2);
    ASSERT_TRUE(StartKelvand());

    const ControlReply first = RunNow(u"root", 1);
    ASSERT_EQ(first.result, ControlResult::Success);
    const pid_t child = PidIn("child");
    releaser.pids.push_back(child);
    ASSERT_GT(child, 0);
    std::remove(Mark("child").c_str());
    ASSERT_EQ(RunNow(u"root", 1).result, ControlResult::Success);
    releaser.pids.push_back(PidIn("child"));
    EXPECT_TRUE(Eventually([&] { return !testsupport::IsAlive(child); }));
    ASSERT_TRUE(Eventually([&] {
        const std::vector<RunRecord> runs = HistoryOfEntry(1);
        return runs.size() == 2 && runs[1].ended == uint32_t(RunEnd::OverlapStopped);
    }));

    std::vector<std::u16string> strings;
    ASSERT_TRUE(Eventually([&] { return EventsWithId(MsgNoTaskGroups, &strings) >= 1; }));
    EXPECT_EQ(EventsWithId(MsgNoTaskGroups), 1u);
    ASSERT_EQ(strings.size(), 2u);
    EXPECT_NE(strings[1].find(platform::FromUtf8(plain)), std::u16string::npos)
        << platform::ToUtf8(strings[1]);
    // Nothing was made in the folder that is no cgroup2 file system.
    EXPECT_TRUE(std::filesystem::is_empty(plain));
}

} // namespace
