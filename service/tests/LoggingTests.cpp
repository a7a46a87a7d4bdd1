/*
 * Sends messages through LogEvent and reads back where they arrived: in the event log by default,
 * in a UTF-16 file after SetLogfileMode, on standard output after SetDebugMode. The modes and the
 * thread's last error are state outside the call, so a test sets them before the LogEvent that
 * depends on them. The file tests call CloseLogFile before they read the file. The last two tests
 * load the message table from the built kelvand2 program, because an event record holds an
 * identifier and strings while the wording is in that table.
 */
#include "ServiceFixture.h"

#include "platform/common/Status.h"
#include "platform/eventlog/MessageTable.h"
#include "platform/registry/Registry.h"
#include "platform/root/RootFiles.h"
#include "platform/security/Security.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "store/ServiceKeys.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

using platform::Succeeded;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LoggingTest : public ServiceFixture {};

// The text handed to LogEvent is not what the record stores. The one string expected is the
// service name, and a reader of the log gets the sentence from the message table by the
// identifier.
TEST_F(LoggingTest, EventLogModeWritesTheIdentifierWithTheServiceName) {
    LogEvent(LevelInformation, MsgServiceStarted, u"kelvand2 was started successfully");
    LogEvent(LevelError, MsgNoMutex, u"Unable to create mutex!");
    auto records = ServiceEvents();
    // An assertion that ends the test, because the lines below index the records and a missing one
    // would be read out of bounds.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].eventId, MsgServiceStarted);
    EXPECT_EQ(records[0].type, platform::EventInformation);
    EXPECT_EQ(records[0].category, 0);
    EXPECT_TRUE(records[0].userSid.empty());
    EXPECT_EQ(records[0].strings, std::vector<std::u16string>{u"kelvand2"});
    EXPECT_EQ(records[1].eventId, MsgNoMutex);
    EXPECT_EQ(records[1].type, platform::EventError);
}

// The shutting-down message has informational severity in its identifier
// but is written at error level, so its event type is error.
TEST_F(LoggingTest, ShuttingDownIsAnErrorEvent) {
    // The level argument decides the event type here, not the severity bits inside the identifier.
    LogEvent(LevelError, MsgShuttingDown, u"kelvand shutting down");
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, platform::EventError);
}

// The same call is made twice, before and after the switch. Exactly one record at the end shows
// that the first message was dropped and not held back to be written once trace mode came on.
TEST_F(LoggingTest, TraceReachesTheEventLogOnlyInTraceMode) {
    LogEvent(LevelTrace, MsgTimeKeeperInMutex, u"TimeKeeper: In mutex");
    EXPECT_TRUE(ServiceEvents().empty());
    SetTraceMode(true);
    LogEvent(LevelTrace, MsgTimeKeeperInMutex, u"TimeKeeper: In mutex");
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 1u);
    // The event log has no type for trace messages, so they are recorded as information.
    EXPECT_EQ(records[0].type, platform::EventInformation);
}

TEST_F(LoggingTest, TaskRunCarriesTheCommandAndTheUser) {
    platform::Sid owner = platform::SidForUid(0);
    // The identifier 0x1234 is deliberately not MsgTaskRun: at LevelTaskRun the record must carry
    // MsgTaskRun whatever identifier the caller passed. This level also differs from the others in
    // its string, which is the message text itself and not the service name, and in the user it
    // records.
    LogEvent(LevelTaskRun, 0x1234, u"touch /tmp/x", &owner);
    auto records = ServiceEvents();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, MsgTaskRun);
    EXPECT_EQ(records[0].type, platform::EventInformation);
    EXPECT_EQ(records[0].userSid, owner);
    EXPECT_EQ(records[0].strings, std::vector<std::u16string>{u"touch /tmp/x"});
}

// Every call in the event-log mode keeps the thread's last error, a dropped
// trace message too; it becomes the service's exit code.
TEST_F(LoggingTest, LastLoggedErrorFollowsTheEventLogMode) {
    // The last error is set right before each call because LogEvent picks it up from the thread.
    // The two values differ, so the second check cannot pass on the 5 left by the first call.
    platform::SetLastError(5);
    LogEvent(LevelTrace, MsgTimeKeeperInMutex, u"TimeKeeper: In mutex");
    EXPECT_EQ(LastLoggedError(), 5u);
    platform::SetLastError(87);
    LogEvent(LevelInformation, MsgServiceStarted, u"x");
    EXPECT_EQ(LastLoggedError(), 87u);
}

TEST_F(LoggingTest, LogfileModeWritesEveryLevelAndNothingToTheEventLog) {
    // This first message still goes to the event log. It leaves one record and a known last logged
    // error, the two baselines that the calls in logfile mode must not change.
    platform::SetLastError(0);
    LogEvent(LevelInformation, MsgServiceStarted, u"kelvand2 was started successfully");
    const uint32_t before = LastLoggedError();
    SetLogfileMode(true);
    // A value other than the baseline 0: if a call in logfile mode kept the thread's error,
    // LastLoggedError would now read 1326.
    platform::SetLastError(1326);
    LogEvent(LevelTrace, MsgTimeKeeperInMutex, u"TimeKeeper: In mutex");
    LogEvent(LevelError, MsgNoMutex, u"Unable to create mutex!");
    // The accented letters lie outside ASCII and would show a conversion that loses characters on
    // the way to the file.
    LogEvent(LevelTaskRun, MsgTaskRun, u"echo \u00e9t\u00e9");
    // The one record is from the call made before the mode changed.
    EXPECT_EQ(ServiceEvents().size(), 1u);
    EXPECT_EQ(LastLoggedError(), before);
    CloseLogFile();
    // The trace line is expected although this test never turns trace mode on: the trace filter
    // applies to the event log, not to the file.
    std::vector<std::u16string> expected = {u"TimeKeeper: In mutex", u"Unable to create mutex!",
                                            u"echo \u00e9t\u00e9"};
    EXPECT_EQ(LogFileLines(), expected);
}

TEST_F(LoggingTest, LogfileIsUtf16LittleEndianWithoutByteOrderMark) {
    SetLogfileMode(true);
    LogEvent(LevelInformation, MsgServiceStarted, u"AB");
    CloseLogFile();
    std::ifstream in(LogFileLinuxPath(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The length is given because the literal contains zero bytes; without it the string would end
    // after "A". The six bytes are 41 00 42 00 0A 00: two letters and a lone line feed, each with
    // its low byte first, and no FF FE in front.
    EXPECT_EQ(bytes, std::string("A\0B\0\n\0", 6));
}

// A new run adds its lines after those of the earlier run, which stay whole.
TEST_F(LoggingTest, NewRunAppendsToTheLogFile) {
    SetLogfileMode(true);
    LogEvent(LevelInformation, MsgServiceStarted, u"first run, a long line of text");
    LogEvent(LevelInformation, MsgServiceStarted, u"first run again");
    CloseLogFile();
    // Logging after CloseLogFile opens the file again without another SetLogfileMode. The new line
    // is short on purpose: written at the start of the file, "second" and its line feed would
    // replace just 14 bytes and leave a damaged rest of the first line.
    LogEvent(LevelInformation, MsgServiceStarted, u"second");
    CloseLogFile();
    std::vector<std::u16string> expected = {u"first run, a long line of text", u"first run again",
                                            u"second"};
    EXPECT_EQ(LogFileLines(), expected);
}

TEST_F(LoggingTest, LogfileFolderIsCreatedWhenMissing) {
    std::error_code ignored;
    // Removes the folder that holds the log file, with whatever is in it. The error code keeps a
    // failed removal from throwing.
    std::filesystem::remove_all(std::filesystem::path(LogFileLinuxPath()).parent_path(), ignored);
    SetLogfileMode(true);
    LogEvent(LevelInformation, MsgServiceStarted, u"made it");
    CloseLogFile();
    EXPECT_EQ(LogFileLines(), std::vector<std::u16string>{u"made it"});
}

// The file holds every command line the service starts: whatever the
// umask, it is root's and the administrators' only, and so are the folders
// made for it; a file left readable by an earlier version is closed too.
TEST_F(LoggingTest, LogfileIsForRootAndTheAdministratorsOnly) {
    namespace fs = std::filesystem;
    // The log file lies two folders deep, and both folders are checked below, so the outer one is
    // what each round removes.
    const fs::path file = LogFileLinuxPath();
    const fs::path cron = file.parent_path();
    const fs::path winnt = cron.parent_path();
    gid_t administrators = 0;
    platform::FindAdministratorsGroup(m_root, administrators);
    // The first round starts with neither folders nor file, the second with a file that has mode
    // 0644 and must be tightened when the log is opened.
    for (bool existing : {false, true}) {
        std::error_code ignored;
        fs::remove_all(winnt, ignored);
        if (existing) {
            fs::create_directories(cron);
            std::ofstream(file) << "";
            fs::permissions(file, fs::perms(0644));
        }
        // With a umask of 0 nothing is masked off, so the modes found below are those the logger
        // itself chose. The umask belongs to the whole process; it is put back before the
        // assertions, as a failed one leaves the test at once.
        const mode_t saved = umask(0);
        SetLogfileMode(true);
        LogEvent(LevelInformation, MsgServiceStarted, u"kelvand2 was started successfully");
        CloseLogFile();
        umask(saved);
        struct stat info {};
        ASSERT_EQ(stat(file.c_str(), &info), 0) << existing;
        // The mask 07777 drops the file type from st_mode and keeps the permissions together with
        // the set-user, set-group and sticky bits, so a stray special bit fails the check too.
        EXPECT_EQ(info.st_mode & 07777, 0640u) << existing;
        EXPECT_EQ(info.st_uid, 0u) << existing;
        EXPECT_EQ(info.st_gid, administrators) << existing;
        // In the second round the test made the folders itself, so their modes say nothing about
        // the logger.
        if (!existing) {
            for (const fs::path& folder : {winnt, cron}) {
                ASSERT_EQ(stat(folder.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 07777, 0750u) << folder;
                EXPECT_EQ(info.st_gid, administrators) << folder;
            }
        }
    }
}

// Lines of threads that log at the same moment never mix.
TEST_F(LoggingTest, ConcurrentLinesStayWhole) {
    SetLogfileMode(true);
    // Each line takes 602 bytes in the file, 300 characters and a line feed at two bytes each.
    // Lines of one repeated letter make a foreign piece inside them easy to detect.
    const std::u16string a(300, u'a');
    const std::u16string b(300, u'b');
    std::thread first([&] {
        for (int i = 0; i < 200; ++i) {
            LogEvent(LevelInformation, MsgServiceStarted, a);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < 200; ++i) {
            LogEvent(LevelInformation, MsgServiceStarted, b);
        }
    });
    // Both threads must be done before the file is closed: a later LogEvent would open it again,
    // and the threads use the local strings by reference.
    first.join();
    second.join();
    CloseLogFile();
    auto lines = LogFileLines();
    // The count finds lost or split lines, the comparison below finds mixed ones.
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        EXPECT_TRUE(line == a || line == b);
    }
}

TEST_F(LoggingTest, DebugModeLogsNothingToTheEventLog) {
    SetDebugMode(true);
    // Capture has to start before the call, since the message is printed during it. Trace mode is
    // off here, and the message is still expected on standard output.
    testing::internal::CaptureStdout();
    LogEvent(LevelTrace, MsgTimeKeeperInMutex, u"TimeKeeper: In mutex");
    const std::string out = testing::internal::GetCapturedStdout();
    // A search and not an equality, so the output may hold something besides the message.
    EXPECT_NE(out.find("TimeKeeper: In mutex\n"), std::string::npos);
    EXPECT_TRUE(ServiceEvents().empty());
}

TEST_F(LoggingTest, EnsureEventSourceRegistersTheProgramAsMessageFile) {
    ASSERT_TRUE(EnsureEventSource());
    platform::RegistryKey key;
    ASSERT_TRUE(Succeeded(Hive().Open(EventSourceKey, key)));
    platform::ValueType type;
    std::vector<uint8_t> data;
    ASSERT_TRUE(Succeeded(key.QueryValue(u"EventMessageFile", type, data)));
    EXPECT_EQ(type, platform::ValueType::ExpandString);
    // The value must keep %SystemRoot% unexpanded, which is why its type is ExpandString: whoever
    // reads it does the expansion.
    EXPECT_EQ(data, platform::EncodeRegString(u"%SystemRoot%\\System32\\kelvand2.exe"));
    ASSERT_TRUE(Succeeded(key.QueryValue(u"TypesSupported", type, data)));
    EXPECT_EQ(type, platform::ValueType::Dword);
    // The number 7 as four bytes, lowest first. It is the sum of the flags for error (1), warning
    // (2) and information (4) events.
    EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
}

// The program's own file carries every message of its table.
TEST(MessageTable, ProgramCarriesEveryMessage) {
    // Reads the program file as it was built, so a message that is in the source but did not get
    // into the binary is noticed.
    platform::MessageTable table;
    ASSERT_TRUE(Succeeded(platform::MessageTable::Load(KV_BIN_DIR "/kelvand2", table)));
    struct Expected {
        uint32_t id;
        const char16_t* text;
    };
    // The top two bits of an identifier are its severity: 0x0 at the front is success, 0x4
    // informational, 0x8 a warning and 0xC an error. In the texts %1!s! marks the first insert as
    // a string and %n a line break. A message added to the program needs a row here, or the size
    // check below fails.
    const Expected expected[] = {
        {0x00000006, u"kelvand2 was started successfully"},
        {0x0000000F, u"kelvand working threads created successfully"},
        {0x40000007, u"kelvand2 shutting down"},
        {0x40000008, u"kelvand termination sequence completed"},
        {0x40000013, u"ChkRegChange waiting on activation notification"},
        {0x40000014, u"ChkRegChange shutdown requested"},
        {0x40000015, u"ChkRegChange got an activation notification"},
        {0x40000016, u"ChkRegChange waiting on mutex"},
        {0x40000017, u"ChkRegChange in mutex"},
        {0x40000018, u"ChkRegChange: Destructed Entry List"},
        {0x4000001A, u"ChkRegChange: Rebuilt Entry List"},
        {0x4000001B, u"Exiting notification thread"},
        {0x4000001D, u"TimeKeeper: Waiting on mutex or shutdown request"},
        {0x4000001E, u"TimeKeeper: Shutdown requested"},
        {0x4000001F, u"TimeKeeper: In mutex"},
        {0x40000020, u"TimeKeeper ran some tasks and released mutex"},
        {0x40000021, u"Exiting TimeKeeper Thread"},
        {0x4000002A, u"kelvand Stop Requested"},
        {0x4000002B, u"kelvand Pause Requested"},
        {0x4000002C, u"kelvand Resume Requested"},
        {0x4000002D, u"kelvand Shutdown Requested"},
        {0x40000031, u"KELVAND TASK RUN%nCommand:%1!s!"},
        {0x40000032, u"RunCronTask: No interactive desktop was found"},
        {0xC0000001, u"Unable to create hServerStop event"},
        {0xC0000002, u"Unable to create hRegChange event"},
        {0xC0000003, u"Unable to create mutex"},
        {0xC0000004, u"Unable to build crontab entry list"},
        {0xC0000005, u"Unable to create necessary threads"},
        {0xC0000009, u"GetValidAccounts was unable to build process security descriptor"},
        {0xC000000A, u"GetValidAccounts abnormally released mutex"},
        {0xC000000B, u"GetValidAccounts: Invalid Security Descriptor"},
        {0xC000000C, u"GetValidAccounts abnormally released mutex"},
        {0xC000000D, u"Unable to create RunTask thread"},
        {0xC000000E, u"Unable to create RegChange thread"},
        {0xC0000010, u"Unable to create notification pipe"},
        {0xC0000011, u"Unable to set security descriptor for service"},
        {0xC0000012, u"ChkRegChange: Unable to create mutex"},
        {0xC0000019, u"ChkRegChange: Unable to build cron task list"},
        {0xC000001C, u"TimeKeeper: Unable to create mutex"},
        {0xC0000022, u"RunCronTask: Invalid Security Descriptor"},
        {0xC0000023, u"BuildProcSecDesc: Unable to initialize security descriptor"},
        {0xC0000024, u"BuildProcSecDesc: Unable to initialize ACL"},
        {0xC0000025, u"BuildProcSecDesc: Account name lookup failed"},
        {0xC0000026, u"BuildProcSecDesc: ACE add failed"},
        {0xC0000027, u"BuildProcSecDesc: ACL descriptor modify failed"},
        {0xC0000028, u"BuildProcSecDesc: Invalid Security Descriptor"},
        {0xC0000029, u"Start of ServiceCtrlDispatcher failed"},
        {0xC000002E, u"ReportStatus: SetServiceStatus Failed"},
        {0xC000002F, u"Unable to Log On as specified user"},
        {0xC0000030, u"Unable to create process as specified account"},
        {0x80000040, u"%1!s!: %2!s! records were dropped while the event log could not take them"},
        {0x80000041, u"%1!s!: account %2!s!, entry %3!s!: %4!s!"},
        {0x80000042, u"%1!s!: the accounts %2!s! and %3!s! differ only in letter case, which the "
                     u"registry does not tell apart; neither one's schedule is run"},
        {0x80000050, u"%1!s!: tasks get no control group of their own (%2!s!); a time limit or "
                     u"the overlap rule ends a task's process group only, not what it started in "
                     u"a session of its own"},
        {0xC0000043, u"%1!s! is already running on this computer; this instance ends"},
        {0x80000052, u"%1!s!: the mail of run %2!s! could not be sent: %3!s!"},
        {0x80000053, u"%1!s!: the metrics file %2!s! could not be written"},
        {0xC0000060, u"Unable to write the run history"},
        {0xC0000061, u"Unable to open the run history; runs are not recorded"},
        {0xC0000062, u"Unable to create the control pipe"},
        {0x80000065,
         u"%1!s!: %2!s! run records were dropped while the run history could not take them"},
        {0xC0000070, u"%1!s!: the schedule of account %2!s! cannot be read: %3!s!; the entries "
                     u"read before are kept"},
    };
    // The loop would not notice a message that is in the program but not in this list; the equal
    // size does.
    EXPECT_EQ(table.Size(), std::size(expected));
    for (const auto& e : expected) {
        std::u16string text;
        ASSERT_TRUE(Succeeded(table.Find(e.id, text))) << std::hex << e.id;
        // The table stores each text with a closing CR LF, which the rows above leave out.
        EXPECT_EQ(text, std::u16string(e.text) + u"\r\n") << std::hex << e.id;
    }
}

// "KELVAND TASK RUN" on one line, "Command:" and the command on the next.
TEST(MessageTable, TaskRunRecordReadsAsTwoLines) {
    // Follows one message from the table to what a reader sees. The stored "KELVAND TASK
    // RUN%nCommand:%1!s!" with its CR LF comes out with a line feed for %n, the command for %1!s!,
    // and no line end after it.
    platform::MessageTable table;
    ASSERT_TRUE(Succeeded(platform::MessageTable::Load(KV_BIN_DIR "/kelvand2", table)));
    std::u16string text;
    ASSERT_TRUE(Succeeded(table.Find(MsgTaskRun, text)));
    EXPECT_EQ(platform::FormatMessageText(text, {u"touch /tmp/mark"}),
              u"KELVAND TASK RUN\nCommand:touch /tmp/mark");
}

} // namespace
