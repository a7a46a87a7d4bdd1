// The quit confirmation, reached from each step that offers it.

#include "SetupFixture.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class QuitTest : public SetupFixture {
protected:
    // Checks what setup would leave behind outside its dialogs. A run that ends with the right
    // dialog trace but had already copied a file or made a key still fails here.
    void ExpectNothingInstalled() {
        EXPECT_FALSE(fs::exists(LinuxPath("C:\\WINNT\\System32\\kelvand2.exe")));
        EXPECT_FALSE(fs::exists(LinuxPath("C:\\QUENDEL")));
        EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\kelvand2"));
        EXPECT_FALSE(AnyMenuFile());
        EXPECT_TRUE(m_messages->Messages().empty());
    }
};

TEST_F(QuitTest, ExitInTheQuitDialogEndsSetupFromEveryStep) {
    struct Case {
        const char* step;
        const char* script;
        std::vector<std::string> trace;
    };
    // In a script step, text after a second colon replaces the dialog's text. So 300:CONTINUE:
    // submits an empty path, traced as "300 CONTINUE " with its trailing space, while 300:EXIT
    // leaves the proposed C:\QUENDEL in place.
    const Case cases[] = {
        {"welcome exit", "100:EXIT|200:EXIT", {"100 EXIT", "200 EXIT"}},
        {"welcome cancel", "100:CANCEL|200:EXIT", {"100 CANCEL", "200 EXIT"}},
        {"destination",
         "100:CONTINUE|300:EXIT|200:EXIT",
         {"100 CONTINUE", "300 EXIT C:\\QUENDEL", "200 EXIT"}},
        {"bad path",
         "100:CONTINUE|300:CONTINUE:|6400:EXIT|200:EXIT",
         {"100 CONTINUE", "300 CONTINUE ", "6400 EXIT", "200 EXIT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // The cases share one root, so the lines of the case before have to go. On the first pass
        // there is no file yet, which remove accepts without an error.
        fs::remove(m_root + "/trace");
        Script(c.script);
        EXPECT_EQ(RunSetup(), 0);
        EXPECT_EQ(Trace(), c.trace);
        ExpectNothingInstalled();
    }
}

TEST_F(QuitTest, ContinueOrCancelReturnsToTheStepThatAsked) {
    // The path emptied at 300 survives the detour through 6400 and 200, hence the later "300 EXIT
    // " without a folder.
    Script("100:EXIT|200:CONTINUE|100:CANCEL|200:CANCEL|100:CONTINUE|300:EXIT|200:CONTINUE|"
           "300:CONTINUE:|6400:EXIT|200:CANCEL|6400:CONTINUE|300:EXIT|200:EXIT");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{
                           "100 EXIT", "200 CONTINUE", "100 CANCEL", "200 CANCEL", "100 CONTINUE",
                           "300 EXIT C:\\QUENDEL", "200 CONTINUE", "300 CONTINUE ", "6400 EXIT",
                           "200 CANCEL", "6400 CONTINUE", "300 EXIT ", "200 EXIT"}));
    ExpectNothingInstalled();
}

TEST_F(QuitTest, OtherEventsShowTheSameDialogAgain) {
    // BACK in dialog 200 brings up 200 again, not the step that opened it.
    Script("100:BACK|100:XY|100:EXIT|200:BACK|200:EXIT");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"100 BACK", "100 XY", "100 EXIT", "200 BACK", "200 EXIT"}));
    ExpectNothingInstalled();
}

} // namespace
