// The desktop lookup on this machine's own state, with a real X server.
#include "platform/desktop/SystemDesktop.h"
#include "platform/desktop/Desktop.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestDisplay.h"
#include "platform/tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An account of this run's own, removed with its home when the object goes.
class ScratchUser {
public:
    ScratchUser() {
        std::random_device random;
        m_name = "kvx" + std::to_string(getpid()) + "r" + std::to_string(random() % 100000);
        if (std::system(("useradd --no-create-home --shell /usr/sbin/nologin " + m_name).c_str()) ==
            0) {
            if (const passwd* entry = getpwnam(m_name.c_str())) {
                m_uid = entry->pw_uid;
                m_gid = entry->pw_gid;
            }
        }
    }
    ~ScratchUser() {
        if (m_uid != 0 || getpwnam(m_name.c_str()) != nullptr) {
            std::system(("userdel " + m_name + " 2>/dev/null").c_str());
        }
    }
    ScratchUser(const ScratchUser&) = delete;
    ScratchUser& operator=(const ScratchUser&) = delete;
    bool Made() const { return m_uid != 0; }
    uint32_t Uid() const { return m_uid; }
    uint32_t Gid() const { return m_gid; }

private:
    std::string m_name;
    uint32_t m_uid = 0;
    uint32_t m_gid = 0;
};

// This machine's facts, its X servers cut to the displays of one test, so
// that the servers other tests run at the same time do not take part.
class TheseServers : public platform::SystemDesktop {
public:
    explicit TheseServers(std::vector<int> numbers) : m_numbers(std::move(numbers)) {}
    std::vector<platform::XServer> XServers() override {
        std::vector<platform::XServer> servers = SystemDesktop::XServers();
        servers.erase(std::remove_if(servers.begin(), servers.end(),
                                     [this](const platform::XServer& server) {
                                         return std::find(m_numbers.begin(), m_numbers.end(),
                                                          server.number) == m_numbers.end();
                                     }),
                      servers.end());
        return servers;
    }

private:
    std::vector<int> m_numbers;
};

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

// Anybody can start an X server, and without logind the lowest display
// used to win: an account's own Xvfb, started before root's and so on the
// lower number, took the windows meant for the console. Its server runs as
// an account that is not logged on at a local terminal (it has no login at
// all), so only root's server is the desktop.
TEST_F(SystemDesktopTest, AnotherAccountsServerIsNoDesktopWhateverItsNumber) {
    ScratchUser user;
    ASSERT_TRUE(user.Made());
    ASSERT_EQ(chmod(m_folder.c_str(), 0755), 0);
    const std::string theirFolder = m_folder + "/user";
    const std::string rootFolder = m_folder + "/root";
    ASSERT_EQ(mkdir(theirFolder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(rootFolder.c_str(), 0700), 0);
    TestDisplay theirs(theirFolder, user.Uid(), user.Gid());
    ASSERT_TRUE(theirs.IsRunning());
    TestDisplay roots(rootFolder);
    ASSERT_TRUE(roots.IsRunning());

    TheseServers both({theirs.Number(), roots.Number()});
    for (const platform::XServer& server : both.XServers()) {
        EXPECT_EQ(server.serverUid, server.number == theirs.Number() ? user.Uid() : 0u)
            << server.number;
    }
    platform::InteractiveDesktop desktop;
    ASSERT_TRUE(platform::LookUpDesktop({}, both, desktop));
    EXPECT_EQ(desktop.display, roots.Display());
    EXPECT_EQ(desktop.xauthority, roots.AuthFile());

    // With the account's server alone there is no desktop at all.
    TheseServers onlyTheirs({theirs.Number()});
    desktop = {};
    EXPECT_FALSE(platform::LookUpDesktop({}, onlyTheirs, desktop));
    EXPECT_TRUE(desktop.display.empty());

    // The machine's own lookup never hands out the account's display.
    platform::SystemDesktop machine;
    if (!machine.LogindRuns()) {
        desktop = {};
        platform::FindInteractiveDesktop(desktop);
        EXPECT_NE(desktop.display, theirs.Display());
    }
}

} // namespace
