// The event log of a second computer, with the texts of its message files.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/eventlog/RemoteEventLog.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"

#include <filesystem>

using namespace platform;

namespace {

using RemoteEvents = RemoteFixture;

TEST_F(RemoteEvents, RecordsComeWithTheTextsOfTheFarMessageFiles) {
    // The source is registered on BETA (through BETA's registry) and its
    // message file lies in BETA's system directory only.
    RegistryKey hive;
    // Connecting by name while the process works on ALPHA makes the Create and SetString below
    // land in BETA's registry.
    ASSERT_EQ(RegistryKey::Connect(u"BETA", hive), Status::Success);
    RegistryKey key;
    ASSERT_EQ(
        hive.Create(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Demo", u"", key),
        Status::Success);
    ASSERT_EQ(key.SetString(u"EventMessageFile", u"%SystemRoot%\\System32\\msgtable_demo",
                            ValueType::ExpandString),
              Status::Success);
    const std::string system32 = m_beta + "/drives/c/WINNT/System32";
    std::filesystem::create_directories(system32);
    std::filesystem::copy_file(remotetest::Program("msgtable_demo"), system32 + "/msgtable_demo");
    // Each run gets BETA's root and leaves one record there. The order of the names fixes the
    // indexes below: Demo becomes records[0] and Unregistered records[1].
    for (const char* source : {"Demo", "Unregistered"}) {
        ASSERT_EQ(
            remotetest::Run({remotetest::Program("msgtable_demo"), source}, m_beta).exitStatus, 0);
    }

    std::vector<EventRecord> records;
    // Runs parallel to `records`: texts[i] belongs to records[i], and an empty optional means that
    // no message text was found for it.
    std::vector<std::optional<std::u16string>> texts;
    ASSERT_EQ(ReadRemoteEventLog(u"BETA", u"", records, texts), Status::Success);
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(records[0].source, u"Demo");
    EXPECT_EQ(records[0].eventId, 0x00000006u);
    EXPECT_EQ(records[0].strings, std::vector<std::u16string>{u"from the demo"});
    ASSERT_TRUE(texts[0].has_value());
    EXPECT_EQ(*texts[0], u"demo was started successfully");
    EXPECT_FALSE(texts[1].has_value()); // no registration there, so no text

    // The vectors still hold two entries from the first call. A count of 1 shows both that the
    // source name filters and that the call replaces the old contents, since appending would give
    // 3.
    ASSERT_EQ(ReadRemoteEventLog(u"BETA", u"Demo", records, texts), Status::Success);
    EXPECT_EQ(records.size(), 1u);
    // ALPHA's own log stays empty.
    std::vector<EventRecord> local;
    ASSERT_EQ(ReadEventLog(u"", local), Status::Success);
    EXPECT_TRUE(local.empty());
}

TEST_F(RemoteEvents, ALongLogComesWholeInSeveralBatches) {
    // BETA's log gets more than one reply's worth: 300 records of about 4 KB.
    Root::Use(m_beta);
    {
        // The inner block ends the source's life before the root changes back to ALPHA.
        EventSource source;
        ASSERT_EQ(EventSource::Register(u"", u"Bulk", source), Status::Success);
        for (int i = 0; i < 300; ++i) {
            // The number in front makes each string different, so a record lost, doubled or moved
            // between batches shows at its index. Record 299, for example, holds "299" and then
            // 2000 times x.
            ASSERT_EQ(source.Report(EventWarning, 0, 0x80000041, {},
                                    {FromUtf8(std::to_string(i)) + std::u16string(2000, u'x')}),
                      Status::Success);
        }
    }
    // BETA is named in ALPHA's network map, so the process must be ALPHA again before it reads
    // BETA's log by name.
    Root::Use(m_alpha);
    std::vector<EventRecord> records;
    std::vector<std::optional<std::u16string>> texts;
    ASSERT_EQ(ReadRemoteEventLog(u"BETA", u"Bulk", records, texts), Status::Success);
    ASSERT_EQ(records.size(), 300u);
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].strings.size(), 1u);
        EXPECT_EQ(records[i].strings[0], FromUtf8(std::to_string(i)) + std::u16string(2000, u'x'));
    }
}

} // namespace
