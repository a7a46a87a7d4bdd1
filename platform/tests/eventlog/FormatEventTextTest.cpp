/*
 * Checks how a record becomes readable text. The record's source name leads to a registry key, the
 * EventMessageFile value there names a program, and the message table in that program supplies the
 * text for the event identifier, into which the record's strings are put. The fixture registers
 * "Demo" and installs its program, and most tests build records by hand, without going through the
 * log.
 */
#include "MessageSourceFixture.h"

#include "platform/eventlog/EventLog.h"
#include "platform/security/Security.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

namespace {

class FormatEventTextTest : public MessageSourceFixture {
protected:
    // Sets just the fields these tests vary; the others keep their defaults.
    static EventRecord Record(const std::u16string& source, uint32_t id,
                              std::vector<std::u16string> strings) {
        EventRecord r;
        r.source = source;
        r.eventId = id;
        r.strings = std::move(strings);
        return r;
    }
};

TEST_F(FormatEventTextTest, TextsComeFromTheRegisteredProgramsTable) {
    struct Case {
        uint32_t id;
        std::vector<std::u16string> strings;
        std::u16string expected;
    };
    // Inserts go by number, not by position: "a" and "b" come out as "b then a". An insert without
    // a string stays as written, so one string leaves %3 in the last text. Line breaks of the
    // message, even at its end, are kept.
    const Case cases[] = {
        {0x00000006, {u"demo"}, u"demo was started successfully"},
        {0x40000031, {u"ls -l /tmp"}, u"DEMO TASK RUN\nCommand:ls -l /tmp"},
        {0x40000040, {u"a", u"b"}, u"Two inserts: b then a, 100% sure\n"},
        {0xC0000042, {u"x"}, u"Failure in \"x\"\tsee %3"},
    };
    for (const auto& c : cases) {
        std::u16string text;
        // The source is registered as "Demo", so the lower-case name also shows that letter case
        // does not matter.
        ASSERT_EQ(FormatEventText(Record(u"demo", c.id, c.strings), text), Status::Success);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(FormatEventTextTest, ReportedRecordsFormatAfterReadingBack) {
    EventSource source;
    ASSERT_EQ(EventSource::Register(u"", u"Demo", source), Status::Success);
    ASSERT_EQ(source.Report(EventInformation, 0, 0x40000031, SidForUid(0), {u"/bin/date"}),
              Status::Success);
    std::vector<EventRecord> records;
    ASSERT_EQ(ReadEventLog(u"Demo", records), Status::Success);
    ASSERT_EQ(records.size(), 1u);
    std::u16string text;
    ASSERT_EQ(FormatEventText(records[0], text), Status::Success);
    EXPECT_EQ(text, u"DEMO TASK RUN\nCommand:/bin/date");
}

TEST_F(FormatEventTextTest, NotFoundWithoutRegistrationFileOrMessage) {
    ASSERT_NO_FATAL_FAILURE(
        Register(u"Gone", u"%SystemRoot%\\System32\\nothing_here", ValueType::ExpandString));
    RegistryKey hive;
    ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
    RegistryKey key;
    ASSERT_EQ(hive.Create(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Number",
                          u"", key),
              Status::Success);
    // The value exists but is a number, so it names no file.
    ASSERT_EQ(key.SetDword(u"EventMessageFile", 1), Status::Success);

    const EventRecord cases[] = {
        Record(u"Unregistered", 0x00000006, {}), Record(u"Gone", 0x00000006, {}),
        Record(u"Number", 0x00000006, {}),       Record(u"Demo", 0x00000007, {}),
        Record(u"Demo", 0x40000006, {}), // the severity bits are part of the identifier
    };
    for (const auto& record : cases) {
        // The marker shows that a failed lookup leaves the caller's text alone.
        std::u16string text = u"unchanged";
        EXPECT_EQ(FormatEventText(record, text), Status::NotFound) << ToUtf8(record.source);
        EXPECT_EQ(text, u"unchanged");
    }
}

TEST_F(FormatEventTextTest, MessageFileListAndLinuxPaths) {
    ASSERT_NO_FATAL_FAILURE(Register(
        u"Listed", u"%SystemRoot%\\System32\\missing.exe;%SystemRoot%\\System32\\MSGTABLE_DEMO",
        ValueType::ExpandString));
    ASSERT_NO_FATAL_FAILURE(Register(u"Direct", FromUtf8(DemoProgram()), ValueType::String));
    // "Listed" names a missing file first, so the lookup must go on to the next entry, whose
    // letter case differs from the installed file. "Direct" holds a plain Linux path.
    for (const char16_t* source : {u"Listed", u"Direct"}) {
        std::u16string text;
        ASSERT_EQ(FormatEventText(Record(source, 0x80000041, {u"disk"}), text), Status::Success)
            << ToUtf8(source);
        EXPECT_EQ(text, u"A warning about disk");
    }
}

TEST_F(FormatEventTextTest, ReplacedProgramIsReadAgain) {
    // The test program carries a table of its own (MessageTableTest.cpp).
    ASSERT_NO_FATAL_FAILURE(Install("/proc/self/exe", u"%SystemRoot%\\System32\\msgtable_demo"));
    std::u16string text;
    // This lookup reads the first program's table, so a remembered copy of it would show up in the
    // next lookups.
    ASSERT_EQ(FormatEventText(Record(u"Demo", 0x00000001, {}), text), Status::Success);
    EXPECT_EQ(text, u"first");
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a new modification time
    ASSERT_NO_FATAL_FAILURE(Install(DemoProgram(), u"%SystemRoot%\\System32\\msgtable_demo"));
    // Identifier 1 is only in the table of the program that was replaced; finding it now would
    // mean the old table was still in use.
    EXPECT_EQ(FormatEventText(Record(u"Demo", 0x00000001, {}), text), Status::NotFound);
    ASSERT_EQ(FormatEventText(Record(u"Demo", 0x00000006, {}), text), Status::Success);
    EXPECT_EQ(text, u"demo was started successfully");
}

} // namespace
