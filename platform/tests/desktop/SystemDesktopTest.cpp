// The desktop lookup on this machine's own state, with a real X server.
#include "platform/desktop/SystemDesktop.h"
#include "platform/desktop/Desktop.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestDisplay.h"
#include "platform/tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <unistd.h>

namespace {

class SystemDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = testsupport::MakeTestFolder("kv-desktop");
        ASSERT_FALSE(m_folder.empty());
        platform::Root::Use(m_folder);
    }
    void TearDown() override { testsupport::RemoveTestFolder(m_folder); }
    void Settings(const std::string& lines) const {
        std::ofstream(m_folder + "/platform.conf") << lines;
    }

    std::string m_folder;
};

// The server is found behind its socket, with the authority file of its
// command line, whatever number it took, and whether its lock file names it,
// names another process or is missing.
TEST_F(SystemDesktopTest, FindsARunningXServerAndItsAuthorityFile) {
    TestDisplay display(m_folder);
    ASSERT_TRUE(display.IsRunning());
    const std::string lock = "/tmp/.X" + std::to_string(display.Number()) + "-lock";
    std::ifstream in(lock);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const struct {
        const char* name;
        int32_t pid; // 0: no lock file
    } locks[] = {
        {"the server's lock", display.ServerPid()},
        {"a stale lock", static_cast<int32_t>(getpid())},
        {"no lock", 0},
    };
    for (const auto& c : locks) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(lock);
        if (c.pid != 0) {
            std::ofstream(lock) << std::setw(10) << c.pid << "\n";
        }
        platform::SystemDesktop facts;
        int found = 0;
        for (const platform::XServer& server : facts.XServers()) {
            if (server.number == display.Number()) {
                ++found;
                EXPECT_EQ(server.authFile, display.AuthFile());
            }
        }
        EXPECT_EQ(found, 1) << display.Display();
    }
    // The lock goes back to what the server left.
    std::filesystem::remove(lock);
    if (!kept.empty()) {
        std::ofstream(lock) << kept;
    }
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
