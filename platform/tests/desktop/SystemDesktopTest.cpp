// The desktop lookup on this machine's own state, with a real X server.
#include "platform/desktop/SystemDesktop.h"
#include "platform/desktop/Desktop.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class SystemDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kv-desktop-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        platform::Root::Use(m_folder);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    void Settings(const std::string& lines) const {
        std::ofstream(m_folder + "/platform.conf") << lines;
    }

    std::string m_folder;
};

// The server is found behind its socket, with the authority file of its
// command line, whatever number it took.
TEST_F(SystemDesktopTest, FindsARunningXServerAndItsAuthorityFile) {
    TestDisplay display(m_folder);
    ASSERT_TRUE(display.IsRunning());
    platform::SystemDesktop facts;
    bool found = false;
    for (const platform::XServer& server : facts.XServers()) {
        if (server.number == display.Number()) {
            found = true;
            EXPECT_EQ(server.authFile, display.AuthFile());
        }
    }
    EXPECT_TRUE(found) << display.Display();
}

TEST_F(SystemDesktopTest, TheSettingsNameTheDesktopOrSayThereIsNone) {
    TestDisplay display(m_folder);
    ASSERT_TRUE(display.IsRunning());
    // The authority file comes from the server when the settings give none.
    Settings("desktop.display=" + display.Display() + "\n");
    platform::InteractiveDesktop desktop;
    ASSERT_EQ(platform::FindInteractiveDesktop(desktop), platform::Status::Success);
    EXPECT_EQ(desktop.display, display.Display());
    EXPECT_EQ(desktop.xauthority, display.AuthFile());

    Settings("Desktop.Display=" + display.Display() + "\ndesktop.xauthority=/srv/auth\n");
    ASSERT_EQ(platform::FindInteractiveDesktop(desktop), platform::Status::Success);
    EXPECT_EQ(desktop.xauthority, "/srv/auth");

    // None means none, with a server running.
    Settings("desktop.display=none\n");
    desktop = {};
    EXPECT_EQ(platform::FindInteractiveDesktop(desktop), platform::Status::NotFound);
    EXPECT_TRUE(desktop.display.empty());
}

} // namespace
