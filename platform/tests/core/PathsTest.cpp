/*
 * Checks the translation between Windows and Linux paths, the expansion of percent names and the
 * lookup of the running program. The fixture builds a small drive C below a temporary root, and
 * the tests compare results with paths put together from that root. The settings test rewrites
 * platform.conf between calls and expects the next call to follow the new text, so the order of
 * its writes and checks matters.
 */
#include "platform/tests/core/TempRoot.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace platform;

namespace {

class PathsTest : public ::testing::Test {
protected:
    // The folders and the file have mixed-case names on disk, so a lookup spelled in another case
    // shows whether the disk's spelling is returned. The folder elsewhere/e lies outside drives/
    // and serves the settings test.
    void SetUp() override {
        ASSERT_EQ(m_root.InitStatus(), Status::Success);
        std::filesystem::create_directories(C("WINNT/System32"));
        std::filesystem::create_directories(C("Program Files"));
        std::ofstream(C("WINNT/System32/Kelvand2.exe")) << "x";
        std::filesystem::create_directories(m_root.Path() + "/elsewhere/e");
    }
    std::string C(const std::string& rest) const { return m_root.Path() + "/drives/c/" + rest; }
    // Opening the stream truncates the file, so each call replaces all earlier settings. The
    // temporary stream closes at the end of the statement, which puts the text on disk before the
    // next path call.
    void WriteConf(const std::string& text) {
        std::ofstream(m_root.Path() + "/platform.conf") << text;
    }

    TempRoot m_root;
};

struct PathCase {
    const char16_t* windows;
    const char* linuxBelowRoot; // null: the path cannot be mapped
};

TEST_F(PathsTest, WindowsPathsMapToTheDriveFolders) {
    // Parts that exist take the spelling on disk; parts that don't keep the caller's. In
    // C:\Missing\winnt the last part stays lower case although C:\WINNT exists, because nothing
    // lies below Missing. A ".." that climbs above the drive is refused, not stopped at the
    // drive's root.
    const PathCase cases[] = {
        {u"C:\\WINNT\\System32\\kelvand2.EXE", "/drives/c/WINNT/System32/Kelvand2.exe"},
        {u"c:/winnt/system32", "/drives/c/WINNT/System32"},
        {u"%SystemRoot%\\cron\\crond.log", "/drives/c/WINNT/cron/crond.log"},
        {u"%systemroot%\\SYSTEM32\\", "/drives/c/WINNT/System32"},
        {u"C:\\Missing\\winnt", "/drives/c/Missing/winnt"},
        {u"C:\\program files\\x y.txt", "/drives/c/Program Files/x y.txt"},
        {u"D:\\", "/drives/d"},
        {u"d:", "/drives/d"},
        {u"C:\\WINNT\\..\\winnt\\.\\System32", "/drives/c/WINNT/System32"},
        {u"C:\\a\\..\\..\\b", nullptr},
        {u"C:\\..\\etc\\passwd", nullptr},
        {u"\\\\server\\share\\x", nullptr},
        {u"\\WINNT\\x", nullptr},
        {u"relative\\x", nullptr},
        {u"1:\\x", nullptr},
        {u"C:\\a:stream", nullptr},
        {u"C:\\what?", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases) {
        // The marker proves that a refused path leaves the output untouched.
        std::string linuxPath = "unchanged";
        const Status s = ToLinuxPath(c.windows, linuxPath);
        if (c.linuxBelowRoot == nullptr) {
            EXPECT_EQ(s, Status::InvalidParameter) << ToUtf8(c.windows);
            EXPECT_EQ(linuxPath, "unchanged");
        } else {
            EXPECT_EQ(s, Status::Success) << ToUtf8(c.windows);
            EXPECT_EQ(linuxPath, m_root.Path() + c.linuxBelowRoot) << ToUtf8(c.windows);
        }
    }
}

TEST_F(PathsTest, SettingsMoveDrivesAndTheSystemRoot) {
    // Drive C becomes /elsewhere and drive E the folder e inside it, so the two overlap. The mixed
    // case of the setting names and the closing separators must make no difference.
    WriteConf("drive.E=" + m_root.Path() + "/elsewhere/e/\nDRIVE.c=" + m_root.Path() +
              "/elsewhere\nsystemroot=E:\\Windows\\\n");
    EXPECT_EQ(SystemRootPath(), u"E:\\Windows");
    EXPECT_EQ(SystemDirectoryPath(), u"E:\\Windows\\System32");
    std::string linuxPath;
    ASSERT_EQ(ToLinuxPath(u"%SystemRoot%\\System32\\x.exe", linuxPath), Status::Success);
    EXPECT_EQ(linuxPath, m_root.Path() + "/elsewhere/e/Windows/System32/x.exe");
    // The part E matches the folder e on disk, so this path on C ends inside drive E's folder.
    ASSERT_EQ(ToLinuxPath(u"c:\\E\\f", linuxPath), Status::Success);
    EXPECT_EQ(linuxPath, m_root.Path() + "/elsewhere/e/f");

    // A system root at a drive's root gets one separator before System32.
    WriteConf("systemroot=D:\\\n");
    EXPECT_EQ(SystemRootPath(), u"D:\\");
    EXPECT_EQ(SystemDirectoryPath(), u"D:\\System32");
    // The write before this one dropped both drive settings, so they are put back for the checks
    // below.
    WriteConf("drive.E=" + m_root.Path() + "/elsewhere/e/\nDRIVE.c=" + m_root.Path() +
              "/elsewhere\nsystemroot=E:\\Windows\\\n");

    // Nested folders: the deepest drive wins on the way back.
    std::u16string windowsPath;
    // C also contains this file and would give C:\e\sub\file.
    ASSERT_EQ(ToWindowsPath(m_root.Path() + "/elsewhere/e/sub/file", windowsPath), Status::Success);
    EXPECT_EQ(windowsPath, u"E:\\sub\\file");
    ASSERT_EQ(ToWindowsPath(m_root.Path() + "/elsewhere/other", windowsPath), Status::Success);
    EXPECT_EQ(windowsPath, u"C:\\other");
}

TEST_F(PathsTest, LinuxPathsMapBackToDrives) {
    struct Case {
        std::string linuxPath;
        const char16_t* windows; // null: not below a drive
        Status status;
    };
    // The folder drives/cc begins with the text of drives/c but is not below it, so a plain prefix
    // comparison would fail here. An absolute path outside the drives is NotFound, while a
    // relative one is InvalidParameter.
    const Case cases[] = {
        {C("WINNT/System32/Kelvand2.exe"), u"C:\\WINNT\\System32\\Kelvand2.exe", Status::Success},
        {m_root.Path() + "/drives/c", u"C:\\", Status::Success},
        {m_root.Path() + "/drives/d/./x/../y/", u"D:\\y", Status::Success},
        {m_root.Path() + "/drives/cc/x", nullptr, Status::NotFound},
        {"/etc/passwd", nullptr, Status::NotFound},
        {"relative/path", nullptr, Status::InvalidParameter},
    };
    for (const auto& c : cases) {
        std::u16string windowsPath = u"unchanged";
        EXPECT_EQ(ToWindowsPath(c.linuxPath, windowsPath), c.status) << c.linuxPath;
        EXPECT_EQ(windowsPath, c.windows != nullptr ? c.windows : u"unchanged") << c.linuxPath;
    }
}

TEST_F(PathsTest, EnvironmentTextExpandsTheLayersNames) {
    // An unknown name keeps its percent signs, and the search goes on behind it: the %SystemRoot%
    // that follows %unknown% is still expanded. A lone or empty pair of signs is ordinary text.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"%SystemRoot%\\x", u"C:\\WINNT\\x"},
        {u"%WINDIR%", u"C:\\WINNT"},
        {u"%SystemDrive%\\", u"C:\\"},
        {u"%ComputerName%", u"TESTPC"},
        {u"%unknown%\\%SystemRoot%", u"%unknown%\\C:\\WINNT"},
        {u"100% sure", u"100% sure"},
        {u"%%", u"%%"},
        {u"plain", u"plain"},
    };
    for (const auto& [text, expanded] : cases) {
        EXPECT_EQ(ExpandEnvironmentText(text), expanded) << ToUtf8(text);
    }
}

TEST_F(PathsTest, CurrentProgramIsThisTestProgram) {
    std::string path;
    ASSERT_EQ(CurrentProgramPath(path), Status::Success);
    // This ties the test to the name of its executable; renaming the build target means changing
    // it here too.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_core_tests");
    EXPECT_EQ(path[0], '/');
}

} // namespace
