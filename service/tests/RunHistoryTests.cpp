// The service's run history in this process, on the test's own computer:
// how records are stamped, wait for a busy file and are answered.
#include "ServiceFixture.h"

#include "platform/common/Text.h"
#include "platform/history/RunHistoryDatabase.h"
#include "platform/root/Root.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunHistory.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>

namespace {

using platform::Succeeded;

RunRecord RecordOf(uint32_t entry, const std::u16string& command = u"true") {
    RunRecord record;
    record.account = u"root";
    record.entry = entry;
    record.command = command;
    record.ranAs = u"root";
    return record;
}

class RunHistoryTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        ASSERT_TRUE(RunHistory::Instance().Start());
    }
    void TearDown() override {
        RunHistory::Instance().SetQueueCapacityForTesting(RunHistory::DefaultQueueCapacity);
        RunHistory::Instance().Stop();
        ServiceFixture::TearDown();
    }
    static ControlReply Ask(ControlKind kind) {
        ControlRequest request;
        request.kind = kind;
        return RunHistory::Instance().Query(request);
    }
};

// The schedule is tested against the real-time clock; a record stamped
// from std::time's coarser clock could read the second before a boundary
// that clock had already passed.
TEST_F(RunHistoryTest, ARunIsStampedWithTheClockThatDecidedItsStart) {
    std::vector<std::pair<uint64_t, int64_t>> decided;
    for (int i = 0; i < 10; ++i) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const time_t before = now.tv_sec;
        while (now.tv_sec == before) {
            clock_gettime(CLOCK_REALTIME, &now);
        }
        const uint64_t run = RunHistory::Instance().NotStarted(RecordOf(1), RunEnd::NotStarted);
        decided.emplace_back(run, static_cast<int64_t>(now.tv_sec));
    }
    ASSERT_TRUE(RunHistory::Instance().Flush(std::chrono::seconds(30)));
    const std::vector<RunRecord> runs = Ask(ControlKind::History).runs;
    ASSERT_EQ(runs.size(), decided.size());
    for (const auto& [run, second] : decided) {
        for (const RunRecord& record : runs) {
            if (record.run == run) {
                EXPECT_GE(record.start, second) << "run " << run;
            }
        }
    }
}

// A record larger than a message leaves the list with that run, its
// command cut, not an empty one.
TEST_F(RunHistoryTest, AHugeCommandDoesNotEmptyTheList) {
    RunHistory::Instance().NotStarted(RecordOf(1), RunEnd::NotStarted);
    const std::u16string huge(300000, u'y');
    const uint64_t newest =
        RunHistory::Instance().NotStarted(RecordOf(2, huge), RunEnd::LogonFailed);
    ASSERT_TRUE(RunHistory::Instance().Flush(std::chrono::seconds(30)));
    const ControlReply reply = Ask(ControlKind::History);
    ASSERT_EQ(reply.result, ControlResult::Success);
    ASSERT_EQ(reply.runs.size(), 2u);
    EXPECT_EQ(reply.runs[0].run, newest);
    EXPECT_EQ(reply.runs[0].command.size(), MaxListedCommandUnits);
    EXPECT_EQ(reply.runs[1].command, u"true");
}

// While another connection holds the write lock, records wait; a queue
// that fills drops the newest, and the drop is logged with its count once
// the file takes records again.
TEST_F(RunHistoryTest, RecordsWaitForABusyFileAndADropIsLoggedWithItsCount) {
    RunHistory& history = RunHistory::Instance();
    history.SetQueueCapacityForTesting(3);
    std::unique_ptr<platform::RunHistoryDatabase> holder;
    ASSERT_EQ(platform::RunHistoryDatabase::Open(platform::Root::HistoryFile(), holder),
              platform::Status::Success);
    ASSERT_EQ(holder->Begin(), platform::Status::Success);

    std::vector<uint64_t> runs;
    for (uint32_t entry = 1; entry <= 6; ++entry) {
        runs.push_back(history.NotStarted(RecordOf(entry), RunEnd::NotStarted));
    }
    // The writer meets the lock after its busy time-out; a read then says so.
    ControlReply busy;
    ASSERT_TRUE(Eventually(
        [&] {
            busy = Ask(ControlKind::History);
            return busy.result != ControlResult::Success;
        },
        60000));
    EXPECT_EQ(busy.result, ControlResult::Failed);
    EXPECT_NE(busy.message.find(u"runs wait to be recorded"), std::u16string::npos);

    ASSERT_EQ(holder->Commit(), platform::Status::Success);
    holder.reset();
    ASSERT_TRUE(history.Flush(std::chrono::seconds(30)));
    const ControlReply written = Ask(ControlKind::History);
    ASSERT_EQ(written.result, ControlResult::Success);
    // The queue held three; the first may have gone to the writer before
    // the others came. The newest found it full.
    const size_t kept = written.runs.size();
    ASSERT_GE(kept, 3u);
    ASSERT_LE(kept, 4u);
    for (size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(written.runs[kept - 1 - i].run, runs[i]);
    }
    bool logged = false;
    for (const platform::EventRecord& event : ServiceEvents()) {
        if (event.eventId == MsgHistoryRecordsDropped) {
            logged = true;
            ASSERT_EQ(event.strings.size(), 2u);
            EXPECT_EQ(event.strings[1], platform::FromUtf8(std::to_string(runs.size() - kept)));
        }
    }
    EXPECT_TRUE(logged);
}

// The computer's root on a file system of its own of 2 MB, so the test can
// fill it without touching anything else.
class FullDiskTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_small = m_root + "/small";
        std::filesystem::create_directory(m_small);
        if (mount("kv-full-disk", m_small.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
            m_small.clear();
            GTEST_SKIP() << "no tmpfs of its own: " << std::strerror(errno);
        }
        platform::Root::Use(m_small);
        ASSERT_TRUE(RunHistory::Instance().Start());
    }
    void TearDown() override {
        if (!m_small.empty()) {
            RunHistory::Instance().Stop();
            FlushEventLog(60000);
            platform::Root::Use(m_root);
            umount2(m_small.c_str(), MNT_DETACH);
        }
        ServiceFixture::TearDown();
    }
    // Writes a file until the file system has no room left.
    void Fill() const {
        std::ofstream filler(m_small + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    std::string m_small;
};

// The first run on a full disk waits, and is written once there is room.
TEST_F(FullDiskTest, ARunOnAFullDiskIsWrittenOnceThereIsRoom) {
    Fill();
    const uint64_t run = RunHistory::Instance().NotStarted(RecordOf(1), RunEnd::LogonFailed);
    ControlRequest request;
    request.kind = ControlKind::History;
    ControlReply full;
    ASSERT_TRUE(Eventually(
        [&] {
            full = RunHistory::Instance().Query(request);
            return full.result != ControlResult::Success;
        },
        60000));
    EXPECT_NE(full.message.find(u"disk is full"), std::u16string::npos)
        << platform::ToUtf8(full.message);

    std::filesystem::remove(m_small + "/filler");
    ASSERT_TRUE(RunHistory::Instance().Flush(std::chrono::seconds(30)));
    const ControlReply written = RunHistory::Instance().Query(request);
    ASSERT_EQ(written.result, ControlResult::Success) << platform::ToUtf8(written.message);
    ASSERT_EQ(written.runs.size(), 1u);
    EXPECT_EQ(written.runs[0].run, run);
    EXPECT_EQ(written.runs[0].ended, uint32_t(RunEnd::LogonFailed));
}

} // namespace
