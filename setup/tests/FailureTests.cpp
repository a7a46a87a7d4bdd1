// The fatal path and what leads to it: values that overflow their buffers,
// missing pieces of the medium, failed copies, the failure dialog itself.

#include "SetupFixture.h"

#include "platform/common/Text.h"
#include "platform/ui/MessageBox.h"
#include "setup/script/SetupMessageBoxHandler.h"
#include "setup/script/SetupScript.h"
#include "setup/toolkit/Toolkit.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The tests here provoke a failure, call RunSetup, which returns 0 even then, and read the outcome
// from the trace and the recorded messages. The helper belongs after the run and expects exactly
// one message, so it does not suit a run that raises others.
class FailureTest : public SetupFixture {
protected:
    void ExpectOverflowMessage() {
        const std::vector<platform::MessageRequest> messages = m_messages->Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, u"Buffer Overflow");
        EXPECT_EQ(messages[0].caption, u"MS-Setup Error");
        EXPECT_EQ(messages[0].icon, platform::MessageIcon::Error);
    }
};

// The class depends on the sum of the first two bytes: C+O is 67+79=146, E+X is 69+88=157, C+A is
// 67+65=132 and B+A is 66+65=131. Their order does not matter, so OC counts as CO, while lower
// case gives 99+111=210 and matches nothing. Fewer than two characters are Other. For the last two
// cases, -128+18 is -110, but 127+19 is 146.
TEST(EventClassTest, TheFirstTwoCharactersSumToTheClass) {
    using Class = SetupScript::EventClass;
    const std::pair<std::string, Class> cases[] = {
        {"CONTINUE", Class::GoOn},
        {"EXIT", Class::Exit},
        {"CANCEL", Class::Cancel},
        {"BACK", Class::Back},
        {"OC", Class::GoOn},
        {"CO", Class::GoOn},
        {"XE", Class::Exit},
        {"BA", Class::Back},
        {"", Class::Other},
        {"C", Class::Other},
        {"HELP", Class::Other},
        {"continue", Class::Other},
        // Signed bytes: 0x80 counts as -128, so the sum is not 146.
        {"\x80\x12", Class::Other},
        {"\x7f\x13", Class::GoOn},
    };
    for (const auto& [event, expected] : cases) {
        EXPECT_EQ(SetupScript::ClassifyEvent(event), expected) << event;
    }
}

// A value must be shorter than its buffer. CONTINUE with six X is 14 bytes and fits the buffer of
// 15, and its first two letters still make it a GoOn, so dialog 300 follows. A seventh X makes 15
// bytes and leads to the fatal path.
TEST_F(FailureTest, AnEventOfFifteenCharactersOverflows) {
    Script("100:CONTINUEXXXXXX|300:EXIT|200:EXIT");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"100 CONTINUEXXXXXX", "300 EXIT C:\\QUENDEL", "200 EXIT"}));
    EXPECT_TRUE(m_messages->Messages().empty());

    // Without this, the second expectation would also meet the lines of the first run.
    fs::remove(m_root + "/trace");
    Script("100:CONTINUEXXXXXXX|400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUEXXXXXXX",
                                                 "400 CONTINUE reading the symbol DLGEVENT: its "
                                                 "value of 15 bytes does not fit a buffer of 15"}));
    ExpectOverflowMessage();
}

TEST_F(FailureTest, ATypedPathOf255BytesOverflows) {
    Script("100:CONTINUE|300:CONTINUE:C:\\" + std::string(252, 'A') + "|400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace().back(), "400 CONTINUE reading the symbol EditTextOut: its value of 255 bytes "
                              "does not fit a buffer of 255");
    ExpectOverflowMessage();
    EXPECT_FALSE(fs::exists(LinuxPath("C:\\WINNT\\System32\\kelvand2.exe")));
}

TEST_F(FailureTest, ASourceFolderOf255BytesOverflows) {
    // C:\ + 200 + \ + 50 characters, and the trailing backslash: 255.
    const std::string deep =
        m_root + "/drives/c/" + std::string(200, 'D') + "/" + std::string(50, 'E');
    fs::create_directories(deep);
    // The entries of the medium are links, so their targets are linked again to make the deep
    // folder a second medium. Setup takes it as its source because it becomes the current folder.
    for (const auto& file : fs::directory_iterator(m_medium)) {
        fs::create_symlink(fs::read_symlink(file.path()),
                           deep + "/" + file.path().filename().string());
    }
    fs::current_path(deep);
    Script("400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"400 CONTINUE reading the symbol STF_SRCDIR: its "
                                                "value of 255 bytes does not fit a buffer of 255"});
    ExpectOverflowMessage();
}

TEST_F(FailureTest, ASystemDirectoryOf255BytesOverflows) {
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "systemroot=C:\\" << std::string(243, 'W') << "\n";
    Script("400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"400 CONTINUE finding the system directory C:\\" +
                                                std::string(243, 'W') + "\\System32"});
    ExpectOverflowMessage();
}

// Dialog 400 ends on the classes GoOn and Cancel. EXIT, BACK and XY (88+89=177, no class) bring it
// up again with the same step, which is why one failure leaves four lines in the trace.
TEST_F(FailureTest, TheFailureDialogStaysUntilGoOnOrCancel) {
    fs::remove(m_medium + "/setup.inf");
    Script("400:EXIT|400:BACK|400:XY|400:CANCEL");
    const std::string kNoInf = "reading the installation description C:\\DISK1\\setup.inf";
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"400 EXIT " + kNoInf, "400 BACK " + kNoInf,
                                                 "400 XY " + kNoInf, "400 CANCEL " + kNoInf}));
    EXPECT_TRUE(m_messages->Messages().empty());
}

// A script that runs out is itself a failure and leads to dialog 400. When that dialog fails too,
// setup has to end, since showing it again would fail in the same way without end.
TEST_F(FailureTest, AFailureInsideTheFatalPathEndsWithoutItsDialogAgain) {
    // The script runs out at dialog 300; so does the failure dialog then.
    Script("100:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 !script exhausted",
                                                 "400 !script exhausted"}));
}

TEST_F(FailureTest, WithoutTheRegistryServicesSetupEndsSilently) {
    // Missing, and present without its entry points.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "library without the entry points" : "no library");
        fs::remove(m_medium + "/ADVAPI32.DLL");
        if (present) {
            // Another library of the medium under this name can be found, but lacks the functions
            // setup looks up in it.
            fs::create_symlink(KV_MEDIUM_DIR "/mscuistf.dll", m_medium + "/ADVAPI32.DLL");
        }
        Script("100:EXIT|200:EXIT");
        EXPECT_EQ(RunSetup(), 0);
        EXPECT_TRUE(Trace().empty());
        EXPECT_TRUE(m_messages->Messages().empty());
        EXPECT_EQ(HwndFrame(), nullptr);
    }
}

// Dialog 400 needs the same library as the other dialogs, so even the fatal path has nothing to
// show and leaves no trace.
TEST_F(FailureTest, WithoutTheDialogLibraryNothingCanBeShown) {
    fs::remove(m_medium + "/mscuistf.dll");
    Script("100:CONTINUE|400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(Trace().empty());
    EXPECT_EQ(HwndFrame(), nullptr);
}

// Retry tries the same file again, which fails and asks a second time; Cancel then leads to dialog
// 400. Hence two messages for one missing file.
TEST_F(FailureTest, AFileMissingFromTheMediumIsOfferedAgainThenFails) {
    StartManager();
    fs::remove(m_medium + "/readme.wri");
    m_messages->QueueAnswer(platform::MessageAnswer::Retry);
    m_messages->QueueAnswer(platform::MessageAnswer::Cancel);
    Script("100:CONTINUE|300:CONTINUE|400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace().back(),
              "400 CONTINUE copying C:\\DISK1\\readme.wri to C:\\QUENDEL\\readme.wri: "
              "The system cannot find the file specified.");
    const std::vector<platform::MessageRequest> messages = m_messages->Messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const platform::MessageRequest& message : messages) {
        EXPECT_EQ(message.caption, u"MS-Setup Error");
        EXPECT_EQ(message.buttons, platform::MessageButtons::RetryCancel);
        EXPECT_NE(message.text.find(u"C:\\DISK1\\readme.wri"), std::u16string::npos);
    }
    // What was copied before stays; nothing after it happened.
    EXPECT_TRUE(FileExists("C:\\QUENDEL\\kelvedit2.exe"));
    EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries"));
    EXPECT_FALSE(AnyMenuFile());
    EXPECT_FALSE(ShowedSuccess());
    for (const auto& file : fs::directory_iterator(LinuxPath("C:\\QUENDEL"))) {
        EXPECT_EQ(file.path().filename().string().find(".setup-part"), std::string::npos);
    }
}

// The frame opened here belongs to the test: setup must end without a dialog and leave it open, so
// the test closes it itself.
TEST_F(FailureTest, AFrameAlreadyOpenEndsSetupAtOnce) {
    ASSERT_EQ(InitializeFrame(""), 1);
    Script("100:EXIT|200:EXIT");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(Trace().empty());
    EXPECT_NE(HwndFrame(), nullptr);
    TerminateFrame();
    TerminateInstall();
}

// The folder lies under the test's root but outside the folders that stand for drives, so it has
// no drive path. The one message names the setting that would map it.
TEST_F(FailureTest, AStartFolderOnNoDriveIsRefused) {
    const std::string outside = m_root + "/outside";
    fs::create_directories(outside);
    fs::current_path(outside);
    Script("100:EXIT|200:EXIT");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(Trace().empty());
    ASSERT_EQ(m_messages->Messages().size(), 1u);
    EXPECT_NE(MessageTexts()[0].find("drive.A=" + outside), std::string::npos) << MessageTexts()[0];
}

} // namespace

namespace {

// No manager is started: both failures come before the service would be registered.
TEST_F(FailureTest, TheFailureDialogSaysWhichStepFailed) {
    // In order, each case breaking the medium a little more.
    struct Case {
        const char* name;
        const char* removed; // from the medium
        const char* step;
    };
    const Case cases[] = {
        {"a file missing from the medium", "readme.wri",
         "copying C:\\DISK1\\readme.wri to C:\\QUENDEL\\readme.wri: The system cannot find the "
         "file specified."},
        {"no description", "setup.inf",
         "reading the installation description C:\\DISK1\\setup.inf"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Removed files stay removed, so in the second case both are gone, and the missing
        // description is met first.
        fs::remove(m_medium + "/" + test.removed);
        // Answers the retry question of the first case; the second fails before any file is copied
        // and asks nothing.
        m_messages->QueueAnswer(platform::MessageAnswer::Cancel);
        Script(std::string(test.removed) == "setup.inf" ? "400:CONTINUE"
                                                        : "100:CONTINUE|300:CONTINUE|400:CONTINUE");
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunSetup(), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // Below the dialog's own text, which a run nobody watches also
        // finds on standard error.
        EXPECT_NE(err.find("Setup Failed: Setup could not complete the installation of "
                           "kelvand.\n\nThe files copied so far stay where they are."),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("\n\nFailed step: " + std::string(test.step) + "\n"), std::string::npos)
            << err;
        // The trace of the failure dialog ends with it too.
        EXPECT_EQ(Trace().back(), "400 CONTINUE " + std::string(test.step));
    }
}

// With no user, each set of buttons gets the answer that does not carry on; a lone OK offers no
// such choice and is simply acknowledged.
TEST(UnattendedAnswerTest, NobodyToAnswerGivesUp) {
    using platform::MessageAnswer;
    using platform::MessageButtons;
    const std::pair<MessageButtons, MessageAnswer> cases[] = {
        {MessageButtons::Ok, MessageAnswer::Ok},
        {MessageButtons::OkCancel, MessageAnswer::Cancel},
        {MessageButtons::YesNo, MessageAnswer::No},
        {MessageButtons::YesNoCancel, MessageAnswer::Cancel},
        // A copy error: retrying a file nobody can fix would never end.
        {MessageButtons::RetryCancel, MessageAnswer::Cancel},
    };
    for (const auto& [buttons, answer] : cases) {
        EXPECT_EQ(SetupMessageBoxHandler::UnattendedAnswer(buttons), answer)
            << static_cast<int>(buttons);
    }
}

} // namespace
