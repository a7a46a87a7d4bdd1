// The destination step: which paths it refuses with dialog 6400, which it
// accepts, and where its back and cancel lead.

#include "SetupFixture.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

using DestinationTest = SetupFixture;

// Each refused path is followed by the quit, so nothing is installed.
TEST_F(DestinationTest, UnusablePathsAreRefusedWithTheBadPathDialog) {
    const char* refused[] = {
        "",             // empty
        "QUENDEL",      // no drive
        "C:QUENDEL",    // drive-relative
        "\\\\HOST\\x",  // a share
        "C:\\a>b",      // a forbidden character
        "C:\\a\\\\b",   // an empty component
        "C:\\a\\..\\b", // a parent component
        "C:\\DISK1",    // the source itself, once its backslash is added
        "C:\\DISK1\\",  // and with it
    };
    for (const char* path : refused) {
        SCOPED_TRACE(path);
        fs::remove(m_root + "/trace");
        Script(std::string("100:CONTINUE|300:CONTINUE:") + path +
               "|6400:CONTINUE|300:EXIT|200:EXIT");
        EXPECT_EQ(RunSetup(), 0);
        EXPECT_EQ(Trace(), (std::vector<std::string>{
                               "100 CONTINUE", "300 CONTINUE " + std::string(path), "6400 CONTINUE",
                               "300 EXIT " + std::string(path), "200 EXIT"}));
        EXPECT_FALSE(fs::exists(LinuxPath("C:\\WINNT\\System32\\kelvand2.exe")));
    }
}

TEST_F(DestinationTest, AnsweredByAScriptTheRefusalIsAlsoOnStandardError) {
    Script("100:CONTINUE|300:CONTINUE:QUENDEL|6400:CONTINUE|300:EXIT|200:EXIT");
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunSetup(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Invalid Directory: The directory you entered cannot be used.\n"),
              std::string::npos)
        << err;
    // Only the dialogs that report a refusal or a failure.
    EXPECT_EQ(err.find("Welcome"), std::string::npos) << err;
}

TEST_F(DestinationTest, TheSourceInOtherLetterCaseIsAcceptedAndLeftIntact) {
    StartManager();
    const std::string before = ReadFile(m_medium + "/kelvedit2.exe");
    Script("100:CONTINUE|300:CONTINUE:c:\\disk1");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(ShowedSuccess());
    // The medium's files are their own destination: never written over.
    EXPECT_TRUE(fs::is_symlink(m_medium + "/kelvedit2.exe"));
    EXPECT_EQ(ReadFile(m_medium + "/kelvedit2.exe"), before);
    EXPECT_NE(MenuEntry("kelvedit").find("X-Setup-Command=c:\\\\disk1\\\\kelvedit2.exe"),
              std::string::npos);
}

TEST_F(DestinationTest, ARefusedSourceStaysTheDestinationUntilAnotherIsTyped) {
    // Refused, back to the welcome, and the dialog offers the refused path
    // again: continuing with it is refused once more.
    Script("100:CONTINUE|300:CONTINUE:C:\\DISK1|6400:CONTINUE|300:BACK|100:CONTINUE|"
           "300:CONTINUE|6400:CANCEL|300:EXIT|200:EXIT");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CONTINUE C:\\DISK1",
                                                 "6400 CONTINUE", "300 BACK C:\\DISK1",
                                                 "100 CONTINUE", "300 CONTINUE C:\\DISK1",
                                                 "6400 CANCEL", "300 EXIT C:\\DISK1", "200 EXIT"}));
}

TEST_F(DestinationTest, BackAndCancelReturnToTheWelcome) {
    for (const char* event : {"BACK", "CANCEL"}) {
        SCOPED_TRACE(event);
        fs::remove(m_root + "/trace");
        Script(std::string("100:CONTINUE|300:") + event + ":C:\\ELSEWHERE|100:EXIT|200:EXIT");
        EXPECT_EQ(RunSetup(), 0);
        EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE",
                                                     std::string("300 ") + event + " C:\\ELSEWHERE",
                                                     "100 EXIT", "200 EXIT"}));
        EXPECT_FALSE(fs::exists(LinuxPath("C:\\ELSEWHERE")));
    }
}

TEST_F(DestinationTest, TheDefaultShowsWithoutItsBackslash) {
    Script("100:CONTINUE|300:EXIT|200:EXIT");
    RunSetup();
    EXPECT_EQ(Trace()[1], "300 EXIT C:\\QUENDEL");
}

TEST_F(DestinationTest, AnOtherEventReadsTheTypedPath) {
    // Only exit, cancel and back are told apart; anything else goes on.
    StartManager();
    Script("100:CONTINUE|300:OK:C:\\OTHER");
    RunSetup();
    EXPECT_TRUE(FileExists("C:\\OTHER\\kelvedit2.exe"));
    EXPECT_TRUE(ShowedSuccess());
}

} // namespace
