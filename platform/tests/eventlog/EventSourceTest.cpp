#include "EventLogFixture.h"

#include "platform/eventlog/EventLog.h"
#include "platform/security/Security.h"
#include "platform/tests/support/PosixLocks.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

class EventSourceTest : public EventLogFixture {};

TEST_F(EventSourceTest, RecordsReadBackInOrderWithEveryField) {
    EventSource source;
    ASSERT_EQ(EventSource::Register(u"", u"TestSource", source), Status::Success);
    ASSERT_TRUE(source.IsOpen());
    const Sid user = SidForUid(1000);
    // Report stamps the time itself, so the test can only bracket it between two clock readings in
    // whole seconds.
    const int64_t before = std::time(nullptr);

    struct Case {
        uint16_t type;
        uint16_t category;
        uint32_t id;
        Sid sid;
        std::vector<std::u16string> strings;
    };
    // Between them the cases hold a record with no strings, an empty string between two others, a
    // tab, a non-ASCII letter, and user SIDs both absent and present. The empty string must come
    // back in its place, neither dropped nor taken as the end of the list.
    const std::vector<Case> cases = {
        {EventInformation, 0, 0x00000006, {}, {u"kelvand2"}},
        {EventError, 0, 0xC0000010, {}, {}},
        {EventWarning, 7, 0x80000041, user, {u"one", u"", u"three \u00e9"}},
        {EventInformation, 0, 0x40000031, user, {u"ls -l\t/tmp"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(source.Report(c.type, c.category, c.id, c.sid, c.strings), Status::Success);
    }
    const int64_t after = std::time(nullptr);

    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    // This stops the test on a mismatch, because the loop below indexes both vectors by the same
    // position.
    ASSERT_EQ(records.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].recordNumber, i + 1);
        EXPECT_GE(records[i].timeWritten, before);
        EXPECT_LE(records[i].timeWritten, after);
        EXPECT_EQ(records[i].source, u"TestSource");
        EXPECT_EQ(records[i].type, cases[i].type);
        EXPECT_EQ(records[i].category, cases[i].category);
        EXPECT_EQ(records[i].eventId, cases[i].id);
        EXPECT_EQ(records[i].userSid, cases[i].sid);
        EXPECT_EQ(records[i].strings, cases[i].strings);
    }
}

TEST_F(EventSourceTest, SourceFilterIgnoresLetterCase) {
    EventSource a;
    EventSource b;
    ASSERT_EQ(EventSource::Register(u"", u"Alpha", a), Status::Success);
    ASSERT_EQ(EventSource::Register(u"", u"Beta", b), Status::Success);
    // The two sources take turns so that the filter has to skip a record in the middle. Numbers
    // count through the whole log, not per source, so the filtered records are 1 and 3.
    ASSERT_EQ(a.Report(EventInformation, 0, 1, {}, {u"a1"}), Status::Success);
    ASSERT_EQ(b.Report(EventInformation, 0, 2, {}, {u"b1"}), Status::Success);
    ASSERT_EQ(a.Report(EventInformation, 0, 3, {}, {u"a2"}), Status::Success);

    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"ALPHA", records), Status::Success);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].recordNumber, 1u);
    EXPECT_EQ(records[1].recordNumber, 3u);
    // A name that no record carries is a success with an empty result. The vector still holds two
    // records from the read above, so the read must also clear it.
    ASSERT_EQ(ReadEventLog(u"nobody", records), Status::Success);
    EXPECT_TRUE(records.empty());
}

TEST_F(EventSourceTest, RefusesWhatThePlatformRefuses) {
    // A default-constructed source was never registered, so reporting through it fails before any
    // record is written.
    EventSource closed;
    EXPECT_EQ(closed.Report(EventInformation, 0, 1, {}, {}), Status::InvalidHandle);

    EventSource source;
    EXPECT_EQ(EventSource::Register(u"", u"", source), Status::InvalidParameter);
    // FIXME: another computer's log arrives with the remote transport.
    EXPECT_EQ(EventSource::Register(u"\\\\FARAWAY", u"Test", source), Status::Unreachable);
    // Neither refused registration may leave the source half open.
    EXPECT_FALSE(source.IsOpen());

    ASSERT_EQ(EventSource::Register(u"", u"Test", source), Status::Success);
    // The source is open from here on, so these refusals come from the arguments alone: three
    // bytes are too short for a SID, and the 257 strings are refused for their number, since each
    // is a single letter.
    EXPECT_EQ(source.Report(EventInformation, 0, 1, {1, 2, 3}, {}), Status::InvalidSid);
    EXPECT_EQ(source.Report(EventInformation, 0, 1, {}, std::vector<std::u16string>(257, u"x")),
              Status::InvalidParameter);
    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    EXPECT_TRUE(records.empty()); // a refused report leaves no record behind
}

// Records written together keep their order, their own times and fields,
// and follow the records written before them; a set with one record the
// log refuses writes none of them.
TEST_F(EventSourceTest, RecordsWrittenTogetherKeepTheirOrderAndTimes) {
    EventSource source;
    ASSERT_EQ(EventSource::Register(u"", u"TestSource", source), Status::Success);
    // ReportAt takes the time from the caller, which lets the test compare exact values instead of
    // a range.
    ASSERT_EQ(source.ReportAt(100, EventInformation, 0, 1, {}, {u"before"}), Status::Success);
    std::vector<EventRecord> set(3);
    // The times 200, 150 and 300 are out of order on purpose: a log that sorted by time would be
    // noticed. The source name in the record must give way to the name the source was registered
    // under.
    set[0] = {0, 200, EventWarning, 0, 2, u"ignored", SidForUid(0), {u"a", u""}};
    set[1] = {0, 150, EventError, 3, 3, u"", {}, {}};
    set[2] = {0, 300, EventInformation, 0, 4, u"", SidForUid(1000), {u"c \u00e9"}};
    // ReportAll fills record numbers into the set it is given, so an untouched copy is kept for
    // the comparison below.
    const std::vector<EventRecord> written = set;
    ASSERT_EQ(source.ReportAll(set), Status::Success);
    for (size_t i = 0; i < set.size(); ++i) {
        // The single record took number 1, so the set gets 2, 3 and 4.
        EXPECT_EQ(set[i].recordNumber, i + 2);
    }

    std::vector<EventRecord> refused(2);
    // The good record stands before the bad one, so a log that stored records one by one would
    // leave it behind.
    refused[0] = {0, 400, EventInformation, 0, 5, u"", {}, {u"good"}};
    refused[1] = {0, 400, EventInformation, 0, 6, u"", {1, 2, 3}, {}};
    EXPECT_EQ(source.ReportAll(refused), Status::InvalidSid);

    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    // One single record and three from the set; nothing from the refused pair.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].strings, std::vector<std::u16string>{u"before"});
    for (size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        const EventRecord& record = records[i + 1];
        EXPECT_EQ(record.recordNumber, i + 2);
        EXPECT_EQ(record.timeWritten, written[i].timeWritten);
        EXPECT_EQ(record.source, u"TestSource");
        EXPECT_EQ(record.type, written[i].type);
        EXPECT_EQ(record.category, written[i].category);
        EXPECT_EQ(record.eventId, written[i].eventId);
        EXPECT_EQ(record.userSid, written[i].userSid);
        EXPECT_EQ(record.strings, written[i].strings);
    }
}

TEST_F(EventSourceTest, MovedSourceIsClosed) {
    EventSource source;
    ASSERT_EQ(EventSource::Register(u"", u"Test", source), Status::Success);
    EventSource moved(std::move(source));
    // The moved-from source is used deliberately: it has to be closed, not merely in some
    // unspecified state.
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.Report(EventInformation, 0, 1, {}, {}), Status::InvalidHandle);
    EXPECT_EQ(moved.Report(EventInformation, 0, 1, {}, {}), Status::Success);
}

// A reader opening and closing the log beside the writer's connection must
// leave that connection's locks, or another process takes the log as
// unused and removes its write-ahead log under it.
TEST_F(EventSourceTest, AReaderLeavesTheWritersLocks) {
    EventSource source;
    ASSERT_EQ(EventSource::Register(u"", u"LockTest", source), Status::Success);
    ASSERT_EQ(source.Report(EventInformation, 0, 1, {}, {u"first"}), Status::Success);
    const int held = PosixLocksHeldOn(Root::EventLogFile());
    ASSERT_GT(held, 0);
    for (int i = 0; i < 3; ++i) {
        std::vector<EventRecord> records;
        ASSERT_EQ(ReadEventLog(u"LockTest", records), Status::Success);
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(PosixLocksHeldOn(Root::EventLogFile()), held);
    }
}

TEST_F(EventSourceTest, EmptyLogOfANewComputer) {
    // The vector starts with one record, so it can only end up empty if the read clears it.
    std::vector<EventRecord> records = {EventRecord()};
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    EXPECT_TRUE(records.empty());
}

TEST_F(EventSourceTest, DamagedLogIsReportedNotRead) {
    // The text replaces the whole log file. The test accepts any failure status, as long as the
    // read does not succeed.
    std::ofstream(m_root + "/eventlog.db") << "this is no database, not even a little bit of one";
    std::vector<EventRecord> records;
    EXPECT_NE(ReadEventLog(u"", records), Status::Success);
}

TEST_F(EventSourceTest, WritersInSeveralThreadsAndProcessesGetDistinctNumbers) {
    constexpr int kPerWriter = 40;
    // Each caller registers a source of its own. Failure is returned as a value because the lambda
    // also runs in a child process, whose failed assertions the parent would not count.
    auto write = [](const char16_t* name) {
        EventSource source;
        if (!Succeeded(EventSource::Register(u"", name, source))) {
            return false;
        }
        for (int i = 0; i < kPerWriter; ++i) {
            if (!Succeeded(
                    source.Report(EventInformation, 0, static_cast<uint32_t>(i), {}, {u"x"}))) {
                return false;
            }
        }
        return true;
    };
    // fork copies unwritten output buffers, so they are emptied first to keep text from appearing
    // twice.
    std::fflush(nullptr);
    // The fork comes before the second thread starts. A child gets only the calling thread, and a
    // lock held by another one at that moment would stay locked in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit ends the child here. If it returned from the test instead, it would run TearDown and
    // delete the folder the parent is still using.
    if (child == 0) {
        // The child's own connection: the parent's is never used after fork.
        _exit(write(u"Child") ? 0 : 1);
    }
    bool threadOk = false;
    std::thread other([&] { threadOk = write(u"Thread"); });
    const bool mainOk = write(u"Main");
    // The join makes the thread's result visible, so threadOk can be a plain bool.
    other.join();
    int status = 0;
    // The child must have finished before the log is read, or some of its 40 records could be
    // absent.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(threadOk);
    EXPECT_TRUE(mainOk);

    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    ASSERT_EQ(records.size(), 3u * kPerWriter);
    // The 120 records must be numbered 1 to 120 without gap or repeat. How the writers interleave
    // is not fixed, so the source and identifier are not compared.
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].recordNumber, i + 1);
        EXPECT_EQ(records[i].strings, std::vector<std::u16string>{u"x"});
    }
}

TEST_F(EventSourceTest, EachRootHasItsOwnLog) {
    EventSource source;
    ASSERT_EQ(EventSource::Register(u"", u"Test", source), Status::Success);
    ASSERT_EQ(source.Report(EventInformation, 0, 1, {}, {}), Status::Success);

    std::string folder = (std::filesystem::temp_directory_path() / "kv-eventlog-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string first = m_root;
    m_root = folder; // the fixture removes the second root; the first is ours
    Root::Use(m_root);
    ASSERT_EQ(Root::Initialise(m_root, u"OTHER"), Status::Success);
    ASSERT_EQ(source.Report(EventInformation, 0, 2, {}, {}), Status::Success);
    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, 2u);
    EXPECT_EQ(records[0].recordNumber, 1u);

    Root::Use(first);
    ASSERT_EQ(ReadEventLog(u"", records), Status::Success);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, 1u);
    std::error_code ignored;
    std::filesystem::remove_all(first, ignored);
}

} // namespace
