// Whole installations with the dialogs answered from a script, against the
// test computer's own manager.

#include "SetupFixture.h"

#include "platform/common/Text.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const char16_t kEntries[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries";
const char16_t kAllow[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Allow";
const char kExists[] = "registering the service: the service kelvand2 exists already; remove it "
                       "first with kelvand2.exe -remove in the system directory";

// Each test begins with the manager running, because setup registers its service after the copy
// and fails without it. The tests script the dialogs, run setup, then look at the files, registry,
// menu items and messages it left.
class InstallTest : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        StartManager();
    }

    // Stops at a missing file before comparing the contents. The assertion leaves just this
    // helper, so the calling test goes on to its other files.
    void ExpectSameFile(const std::string& installed, const std::string& mediumName) {
        const std::string path = LinuxPath(installed);
        ASSERT_TRUE(fs::is_regular_file(path)) << installed;
        EXPECT_EQ(ReadFile(path), ReadFile(m_medium + "/" + mediumName)) << installed;
    }
};

TEST_F(InstallTest, DefaultDestinationInstallsEverything) {
    Script("100:CONTINUE|300:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CONTINUE C:\\QUENDEL"}));

    ExpectSameFile("C:\\WINNT\\System32\\kelvand2.exe", "kelvand2.exe");
    ExpectSameFile("C:\\QUENDEL\\kelvedit2.exe", "kelvedit2.exe");
    ExpectSameFile("C:\\QUENDEL\\readme.wri", "readme.wri");
    // fs::status follows links, so the medium's side gives the mode of the real file and not that
    // of a link to it.
    EXPECT_TRUE(fs::status(LinuxPath("C:\\WINNT\\System32\\kelvand2.exe")).permissions() ==
                fs::status(m_medium + "/kelvand2.exe").permissions());

    platform::ServiceConfig config;
    ASSERT_TRUE(Registration(config));
    EXPECT_EQ(config.displayName, u"Quendel Software cron daemon");
    EXPECT_EQ(config.serviceType, 0x110u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 1u);
    EXPECT_EQ(config.binaryPath, u"C:\\WINNT\\System32\\kelvand2.exe");
    EXPECT_EQ(config.binaryPath.find(u"\\\\"), std::u16string::npos);
    EXPECT_EQ(config.accountName, u"LocalSystem");

    // A fresh install creates both keys with nothing in them. Starting from false, the flag passes
    // if KeyExists has looked and found the key empty.
    for (const char16_t* key : {kEntries, kAllow}) {
        bool empty = false;
        EXPECT_TRUE(KeyExists(key, &empty)) << platform::ToUtf8(key);
        EXPECT_TRUE(empty) << platform::ToUtf8(key);
    }

    const std::string editor = MenuEntry("kelvedit");
    EXPECT_NE(editor.find("Name=kelvedit\n"), std::string::npos) << editor;
    // The editor opens the computer it was installed on, which is not the
    // default root here.
    EXPECT_EQ(ExecWords(editor),
              (std::vector<std::string>{"env", "PLATFORM_ROOT=" + m_root,
                                        LinuxPath("C:\\QUENDEL\\kelvedit2.exe")}))
        << editor;
    const std::string readme = MenuEntry("Read Me First!");
    EXPECT_NE(readme.find("Name=Read Me First!\n"), std::string::npos) << readme;
    // A text that its extension gives a word-processor type: shown as text.
    EXPECT_EQ(ExecWords(readme),
              (std::vector<std::string>{"sensible-pager", LinuxPath("C:\\QUENDEL\\readme.wri")}))
        << readme;
    EXPECT_NE(readme.find("\nTerminal=true\n"), std::string::npos) << readme;

    ASSERT_EQ(m_messages->Messages().size(), 1u);
    const platform::MessageRequest success = m_messages->Messages()[0];
    EXPECT_EQ(platform::ToUtf8(success.text), SuccessText);
    EXPECT_EQ(success.caption, u"Quendel Software Setup");
    EXPECT_EQ(success.icon, platform::MessageIcon::Information);
    EXPECT_EQ(success.buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(success.owner, nullptr);
}

// The third field of an answer is the typed text and may itself contain a colon. The menu file
// stores each backslash doubled, so C:\TOOLS\readme.wri stands there as C:\\TOOLS\\readme.wri, and
// the literals here need four for each one.
TEST_F(InstallTest, TypedDestinationGetsItsBackslashAndTheItemsPointThere) {
    Script("100:CONTINUE|300:CONTINUE:C:\\TOOLS");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(FileExists("C:\\TOOLS\\kelvedit2.exe"));
    EXPECT_TRUE(FileExists("C:\\TOOLS\\readme.wri"));
    EXPECT_FALSE(fs::exists(LinuxPath("C:\\QUENDEL")));
    EXPECT_NE(MenuEntry("kelvedit").find("X-Setup-Command=C:\\\\TOOLS\\\\kelvedit2.exe\n"),
              std::string::npos)
        << MenuEntry("kelvedit");
    EXPECT_NE(MenuEntry("Read Me First!").find("X-Setup-Command=C:\\\\TOOLS\\\\readme.wri\n"),
              std::string::npos);
    EXPECT_TRUE(ShowedSuccess());
}

TEST_F(InstallTest, DestinationWithItsBackslashKeepsOnlyOne) {
    Script("100:CONTINUE|300:CONTINUE:C:\\TOOLS\\");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_NE(MenuEntry("kelvedit").find("X-Setup-Command=C:\\\\TOOLS\\\\kelvedit2.exe\n"),
              std::string::npos);
    EXPECT_TRUE(ShowedSuccess());
}

TEST_F(InstallTest, TheProgramPathHasOneSeparatorWhateverTheSystemRoot) {
    const std::pair<const char*, const char16_t*> cases[] = {
        {"C:\\", u"C:\\System32\\kelvand2.exe"},
        {"C:\\NT\\", u"C:\\NT\\System32\\kelvand2.exe"},
        {"D:\\OS\\NT", u"D:\\OS\\NT\\System32\\kelvand2.exe"},
    };
    for (const auto& [systemRoot, program] : cases) {
        SCOPED_TRACE(systemRoot);
        // Replaces the whole file, so each round has a single system root in force.
        std::ofstream(m_root + "/platform.conf") << "systemroot=" << systemRoot << "\n";
        platform::ServiceHandle manager;
        platform::ServiceHandle service;
        // Setup refuses a service that is registered already, so the one from the previous round
        // is deleted. In the first round there is none: opening it fails and the deletion is
        // skipped.
        if (platform::Succeeded(
                platform::OpenServiceManager(u"", platform::ManagerAllAccess, manager)) &&
            platform::Succeeded(
                platform::OpenService(manager, u"kelvand2", platform::ServiceAllAccess, service))) {
            platform::DeleteService(service);
        }
        // The success message of the round before would otherwise satisfy ShowedSuccess.
        m_messages->Clear();
        Script("100:CONTINUE|300:CONTINUE");
        RunSetup();
        EXPECT_TRUE(ShowedSuccess());
        platform::ServiceConfig config;
        ASSERT_TRUE(Registration(config));
        EXPECT_EQ(config.binaryPath, program);
        EXPECT_TRUE(fs::is_regular_file(LinuxPath(platform::ToUtf8(program))));
    }
}

// A service that exists already stops setup at the registration, which comes after the copy and
// before the menu items.
TEST_F(InstallTest, SecondRunFailsAtTheServiceAndMakesNoGroup) {
    Script("100:CONTINUE|300:CONTINUE");
    RunSetup();
    ASSERT_TRUE(ShowedSuccess());
    // Clears what the first run left, so that a program or menu file found later must come from
    // the second run.
    fs::remove_all(m_root + "/desktop");
    fs::remove(LinuxPath("C:\\QUENDEL\\readme.wri"));
    fs::remove(LinuxPath("C:\\WINNT\\System32\\kelvand2.exe"));
    m_messages->Clear();
    fs::remove(m_root + "/trace");

    Script("100:CONTINUE|300:CONTINUE|400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CONTINUE C:\\QUENDEL",
                                                 "400 CONTINUE " + std::string(kExists)}));
    // Both sections were copied again before the registration failed.
    EXPECT_TRUE(FileExists("C:\\QUENDEL\\readme.wri"));
    EXPECT_TRUE(FileExists("C:\\WINNT\\System32\\kelvand2.exe"));
    EXPECT_FALSE(AnyMenuFile());
    EXPECT_TRUE(m_messages->Messages().empty());
}

TEST_F(InstallTest, ExistingKeysAreLeftAsTheyAre) {
    {
        platform::RegistryKey hive;
        platform::RegistryKey key;
        // Makes the Allow key with one value in it; the end of the block releases both keys before
        // setup runs.
        ASSERT_EQ(platform::RegistryKey::Connect(u"", hive), platform::Status::Success);
        ASSERT_EQ(hive.Create(kAllow, u"REG_SZ", key), platform::Status::Success);
        ASSERT_EQ(key.SetString(u"alice", u"x"), platform::Status::Success);
    }
    Script("100:CONTINUE|300:CONTINUE");
    RunSetup();
    EXPECT_TRUE(ShowedSuccess());
    // Starts as true, the opposite of what is expected, so the result must come from KeyExists. A
    // key that is not empty shows that the value alice outlived the install.
    bool empty = true;
    EXPECT_TRUE(KeyExists(kAllow, &empty));
    EXPECT_FALSE(empty);
}

// Undoes the start made in SetUp. The copy does not need the manager, so its files stay in place,
// while the Entries key must be missing because setup stops at the registration.
TEST_F(InstallTest, WithoutAManagerSetupFailsAfterTheCopy) {
    StopManager();
    Script("100:CONTINUE|300:CONTINUE|400:CONTINUE");
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_EQ(Trace().back(), "400 CONTINUE registering the service: the service control manager "
                              "cannot be reached (is platformd running?): The RPC server is "
                              "unavailable.");
    EXPECT_TRUE(FileExists("C:\\QUENDEL\\kelvedit2.exe"));
    EXPECT_FALSE(KeyExists(kEntries));
    EXPECT_FALSE(ShowedSuccess());
}

} // namespace
