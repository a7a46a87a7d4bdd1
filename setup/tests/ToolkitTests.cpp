// The toolkit's own rules: directory paths, symbols, the description file,
// the dialog stack and the desktop entries it writes.

#include "SetupFixture.h"

#include "setup/toolkit/DesktopMenu.h"
#include "setup/toolkit/SetupInf.h"
#include "setup/toolkit/Toolkit.h"

#include <QApplication>
#include <QWidget>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using ToolkitTest = SetupFixture;

TEST_F(ToolkitTest, ValidDirectoriesAreDriveQualifiedAndWellFormed) {
    // Only the form counts, not whether the drive or folder exists. A path starts with a letter, a
    // colon and a backslash. Its parts are separated by single backslashes, and one more may
    // follow the last part. Parts that are . or .., or that end in a dot or space, are refused.
    // The last two cases mark the length limit: 3 + 251 = 254 characters pass and 255 do not.
    const std::pair<std::string, int> cases[] = {
        {"C:\\", 1},
        {"C:\\QUENDEL", 1},
        {"c:\\quendel\\", 1},
        {"D:\\Program Files\\kelvan", 1},
        {"Z:\\a\\b\\c", 1},
        {"", 0},
        {"C:", 0},
        {"C:QUENDEL", 0},
        {"QUENDEL", 0},
        {"\\QUENDEL", 0},
        {"\\\\SERVER\\share", 0},
        {"1:\\x", 0},
        {"C:/QUENDEL", 0},
        {"C:\\a\\\\b", 0},
        {"C:\\\\", 0},
        {"C:\\a\\.\\b", 0},
        {"C:\\a\\..", 0},
        {"C:\\a*b", 0},
        {"C:\\a?b", 0},
        {"C:\\a\"b", 0},
        {"C:\\a<b>", 0},
        {"C:\\a:b", 0},
        {"C:\\tab\there", 0},
        {"C:\\dot.", 0},
        {"C:\\space ", 0},
        {"C:\\" + std::string(251, 'a'), 1},
        {"C:\\" + std::string(252, 'a'), 0},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(FValidDir(path.c_str()), expected) << path;
    }
}

TEST_F(ToolkitTest, ASymbolReadReturnsTheWholeLengthAndCopiesWhatFits) {
    ASSERT_EQ(FSetSymbolValue("NAME", "0123456789"), 1);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // The result is the full length without the terminator, even when the buffer is too small: 10
    // is returned while 7 characters and the terminator are stored. A caller detects a cut text by
    // a result that is not below its buffer size.
    EXPECT_EQ(CbGetSymbolValue("NAME", buffer, sizeof buffer), 10u);
    EXPECT_STREQ(buffer, "0123456");
    char whole[11];
    EXPECT_EQ(CbGetSymbolValue("NAME", whole, sizeof whole), 10u);
    EXPECT_STREQ(whole, "0123456789");
    // The buffer held the digits until now, so the empty text shows that reading an unset symbol
    // clears it instead of leaving old contents.
    EXPECT_EQ(CbGetSymbolValue("UNSET", whole, sizeof whole), 0u);
    EXPECT_STREQ(whole, "");
    EXPECT_EQ(FSetSymbolValue("", "x"), 0);
    // Names are told apart by letter case.
    EXPECT_EQ(CbGetSymbolValue("name", whole, sizeof whole), 0u);
    // Symbols outlive a single call and belong to the process. Ending the installation drops them,
    // so that later tests do not find NAME set.
    TerminateInstall();
    EXPECT_EQ(CbGetSymbolValue("NAME", whole, sizeof whole), 0u);
}

TEST(SetupInfTest, SectionsListPlainFileNames) {
    SetupInf inf;
    // The text mixes what has to be skipped or trimmed: a comment, an empty line, spaces around a
    // name and a carriage return at its end. The lookup below also shows that section names ignore
    // letter case.
    ASSERT_TRUE(inf.Parse("; comment\n[Service Files]\n kelvand2.exe \r\n\n[Standard Files]\n"
                          "kelvedit2.exe\nreadme.wri\n[Empty]\n"));
    std::vector<std::string> files;
    ASSERT_TRUE(inf.SectionFiles("service files", files));
    EXPECT_EQ(files, std::vector<std::string>{"kelvand2.exe"});
    ASSERT_TRUE(inf.SectionFiles("Standard Files", files));
    EXPECT_EQ(files, (std::vector<std::string>{"kelvedit2.exe", "readme.wri"}));
    // The list still holds two names from the call before, so an empty result means that the old
    // contents are replaced and not added to.
    ASSERT_TRUE(inf.SectionFiles("Empty", files));
    EXPECT_TRUE(files.empty());
    // A section that is absent gives false, one that is present but empty gives true.
    EXPECT_FALSE(inf.SectionFiles("Other", files));
}

TEST(SetupInfTest, ADescriptionThatReachesOutsideItsFoldersIsMalformed) {
    // A file entry has to be a plain name, so separators, drive prefixes, .. and wildcards are
    // refused. So are an entry before the first section and a heading without its closing bracket.
    // One bad line makes the whole description fail.
    for (const char* text : {"[S]\n..\\kelvand2.exe\n", "[S]\n/etc/passwd\n", "[S]\nC:x\n",
                             "[S]\n..\n", "file.exe\n[S]\n", "[S\nfile\n", "[S]\na*b\n"}) {
        SetupInf inf;
        EXPECT_FALSE(inf.Parse(text)) << text;
    }
}

TEST_F(ToolkitTest, TheBuiltDescriptionDeliversTheThreeFiles) {
    SetupInf inf;
    ASSERT_TRUE(inf.Load(m_medium + "/setup.inf"));
    std::vector<std::string> files;
    ASSERT_TRUE(inf.SectionFiles("Service Files", files));
    EXPECT_EQ(files, std::vector<std::string>{"kelvand2.exe"});
    ASSERT_TRUE(inf.SectionFiles("Standard Files", files));
    EXPECT_EQ(files, (std::vector<std::string>{"kelvedit2.exe", "readme.wri"}));
    // The medium holds links, and exists follows them, so a link whose target was not built fails
    // here too.
    for (const char* name : {"kelvand2.exe", "kelvedit2.exe", "readme.wri"}) {
        EXPECT_TRUE(fs::exists(m_medium + "/" + name)) << name;
    }
}

TEST(DesktopMenuTest, NamesBecomeFileIds) {
    // Letters become lower case, and each run of other characters becomes one hyphen, dropped at
    // either end. "  a/../b  " thus gives a-b, with nothing left that could lead to another
    // folder. A name without letters gives an empty id.
    const std::pair<const char*, const char*> cases[] = {{"Quendel Software", "quendel-software"},
                                                         {"Read Me First!", "read-me-first"},
                                                         {"kelvedit", "kelvedit"},
                                                         {"  a/../b  ", "a-b"},
                                                         {"!!!", ""},
                                                         {"", ""}};
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(DesktopMenu::FileId(name), id) << name;
    }
}

TEST(DesktopMenuTest, ExecArgumentsAreQuotedAndEscaped) {
    EXPECT_EQ(DesktopMenu::ExecLine("/opt/my tools/x.exe"), "\"/opt/my tools/x.exe\"");
    // Inside the quotes a double quote, a dollar sign, a backtick and a backslash each get a
    // backslash. The percent sign is doubled instead, because alone it would start a field code of
    // the desktop entry.
    EXPECT_EQ(DesktopMenu::ExecLine("/a\"b$c`d\\e%f"), "\"/a\\\"b\\$c\\`d\\\\e%%f\"");
    // The command and its argument are quoted one by one, so the space in /x y does not split it
    // into two words.
    EXPECT_EQ(DesktopMenu::ExecLine("xdg-open", "/x y"), "\"xdg-open\" \"/x y\"");
}

TEST_F(ToolkitTest, ItemsNeedTheirGroupAndOverwriteOnlyWhenAsked) {
    fs::create_directories(LinuxPath("C:\\APP"));
    std::ofstream(LinuxPath("C:\\APP\\notes.txt")) << "notes";
    // Neither an item nor a showing is possible before the group exists; the same two calls
    // succeed once it has been created.
    EXPECT_EQ(FCreateProgManItem("Group", "Notes", "C:\\APP\\notes.txt", cmoOverwrite), 0);
    EXPECT_EQ(FShowProgManGroup("Group", "1", 1), 0);
    ASSERT_EQ(FCreateProgManGroup("Group", "", 1), 1);
    EXPECT_EQ(FShowProgManGroup("Group", "1", 1), 1);
    ASSERT_EQ(FCreateProgManItem("Group", "Notes", "C:\\APP\\notes.txt", cmoOverwrite), 1);
    const std::string file = DesktopMenu::EntryFile("Group", "Notes");
    EXPECT_EQ(file, m_root + "/desktop/share/applications/group-notes.desktop");
    // A text file cannot be run itself, so the entry hands its Linux path to xdg-open.
    EXPECT_NE(ReadFile(file).find("Exec=\"xdg-open\" \"" + LinuxPath("C:\\APP\\notes.txt")),
              std::string::npos);
    // Without cmoOverwrite an existing item keeps its old target, yet the call reports success, so
    // the result does not tell whether anything was written. The new target does not exist, which
    // is no obstacle either here or in the overwriting call below.
    EXPECT_EQ(FCreateProgManItem("Group", "Notes", "C:\\OTHER\\x.txt", 0), 1);
    EXPECT_EQ(ReadFile(file).find("OTHER"), std::string::npos);
    EXPECT_EQ(FCreateProgManItem("Group", "Notes", "C:\\OTHER\\x.txt", cmoOverwrite), 1);
    EXPECT_NE(ReadFile(file).find("OTHER"), std::string::npos);
    const std::string menu =
        ReadFile(m_root + "/desktop/config/menus/applications-merged/group.menu");
    // The category ties the menu to its entries and is built from the group's file id: Group gives
    // X-group.
    EXPECT_NE(menu.find("<Category>X-group</Category>"), std::string::npos) << menu;
}

TEST_F(ToolkitTest, MenuFoldersAreSettingsOfTheRoot) {
    // The settings are appended after SetUp has initialised the root and still take effect. The
    // stream is a temporary that closes at the end of this statement, before the group is created.
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "desktop.data=" << m_root << "/xdg-data\ndesktop.config=" << m_root << "/xdg-config\n";
    ASSERT_EQ(FCreateProgManGroup("Quendel Software", "", 1), 1);
    EXPECT_TRUE(fs::exists(m_root + "/xdg-data/desktop-directories/quendel-software.directory"));
    EXPECT_TRUE(fs::exists(m_root + "/xdg-config/menus/applications-merged/quendel-software.menu"));
}

TEST_F(ToolkitTest, DialogsNeedTheFrameAndKillingCountsFromTheTop) {
    // Without a frame window there is nothing to show a dialog on, so the call fails. Starting the
    // frame twice is told apart from success by -1.
    EXPECT_EQ(FDoDialogExt(nullptr, "mscuistf.dll", 100, "FInfoDlgProc", "", 0, ""), 0);
    ASSERT_EQ(InitializeFrame(""), 1);
    EXPECT_EQ(InitializeFrame(""), -1);
    ASSERT_EQ(FInitializeInstall(HinstFrame(), HwndFrame()), 1);
    char source[256];
    CbGetSymbolValue("STF_SRCDIR", source, sizeof source);
    // The source folder follows from the current directory, which SetUp set to the medium, and
    // ends in a backslash so that a file name can be added directly.
    EXPECT_STREQ(source, "C:\\DISK1\\");
    // One answer for each of the four calls below that show a dialog; the three refused calls have
    // none.
    Script("100:CONTINUE|100:XY|200:CONTINUE|300:CONTINUE");
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "mscuistf.dll", 100, "NoSuchProc", "", 0, ""), 0);
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "MSCUISTF.DLL", 100, "FInfoDlgProc", "", 0, ""), 1);
    // The same template again is the same window.
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "mscuistf.dll", 100, "FInfoDlgProc", "", 0, ""), 1);
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "mscuistf.dll", 200, "FQuitDlgProc", "", 0, ""), 1);
    // The edit procedure wants the edit dialog, and a template must exist.
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "mscuistf.dll", 100, "FEditDlgProc", "", 0, ""), 0);
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "mscuistf.dll", 12345, "FInfoDlgProc", "", 0, ""), 0);
    EXPECT_EQ(FDoDialogExt(HwndFrame(), "mscuistf.dll", 300, "FEditDlgProc", "", 0, ""), 1);
    // Counts the dialog windows by the start of their object name, which leaves out the frame and
    // other top-level widgets.
    auto shown = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            count += widget->objectName().startsWith(QStringLiteral("Dialog")) ? 1 : 0;
        }
        return count;
    };
    // Answered dialogs stay on the stack until they are killed. Four calls succeeded, but the
    // second for 100 reused its window, so three remain.
    EXPECT_EQ(shown(), 3);
    // A negative count is refused. One larger than the stack closes what is left, and even an
    // empty stack gives success.
    EXPECT_EQ(FKillNDialogs(-2), 0);
    EXPECT_EQ(FKillNDialogs(1), 1);
    EXPECT_EQ(shown(), 2);
    EXPECT_EQ(FKillNDialogs(5), 1);
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(FKillNDialogs(1), 1);
    // The frame belongs to the process. If it stayed, InitializeFrame in a later test would return
    // -1 as it did above.
    TerminateFrame();
    TerminateInstall();
    EXPECT_EQ(HwndFrame(), nullptr);
}

TEST_F(ToolkitTest, TheWaitCursorIsRestoredOncePerShow) {
    const CursorHandle cursor = HShowWaitCursor();
    EXPECT_GT(cursor, 0);
    EXPECT_EQ(FRestoreCursor(cursor), 1);
    // The first restore used the handle up, so a second one with it fails. Handles are above zero,
    // which leaves 0 free to mean none.
    EXPECT_EQ(FRestoreCursor(cursor), 0);
    EXPECT_EQ(FRestoreCursor(0), 0);
}

} // namespace
