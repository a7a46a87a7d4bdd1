// Entries that may interact with the desktop, through the real manager and
// service, under a real X server that the settings name as the console's.
#include "ManagedComputer.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/eventlog/EventLog.h"
#include "platform/tests/support/TestDisplay.h"
#include "service/Messages.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using platform::Succeeded;

// Monday 2026-01-05, three seconds before 10:31.
constexpr char kBeforeBoundary[] = "2026-01-05 10:30:57";

class DesktopEndToEnd : public ManagedComputer {
protected:
    void AddSettings(const std::string& lines) const {
        std::ofstream(m_root + "/platform.conf", std::ios::app) << lines;
    }
    void UseDisplay(const TestDisplay& display) const {
        AddSettings("desktop.display=" + display.Display() +
                    "\ndesktop.xauthority=" + display.AuthFile() + "\n");
    }
    // Installs the service (which makes the key that seals passwords) and
    // allows root.
    void Install() const {
        ASSERT_NE(RunProgram("-install").find("installed"), std::string::npos);
        ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    }
    void StartTracing() const {
        ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {u"-trace"})));
        ASSERT_TRUE(WaitForState(platform::ServiceRunning, 30000));
    }
    size_t Count(uint32_t id) const {
        auto ids = ServiceEventIds();
        return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
    }
    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // A small X client that stays until its server goes, its window named
    // after the account it runs as.
    static std::string WindowCommand(const std::string& prefix) {
        return "exec xmessage -title " + prefix + "-\"$(id -un)\" hello";
    }

    // An Interact 1 entry and an Interact 0 one at 10:31 with no desktop to
    // be had: both run, and the shown one leaves one trace message.
    void ExpectTheShownTaskRunsWithoutADesktop() {
        ASSERT_TRUE(StartManager(kBeforeBoundary));
        Install();
        WriteEntryAt(u"root", 1, 31, "echo \"${DISPLAY-none}\" > " + Mark("shown"), 1, 0, "", "",
                     1);
        WriteEntryAt(u"root", 2, 31, "echo \"${DISPLAY-none}\" > " + Mark("hidden"));
        StartTracing();
        ASSERT_TRUE(Eventually([&] { return !FirstLine(Mark("shown")).empty(); }, 10000));
        ASSERT_TRUE(Eventually([&] { return !FirstLine(Mark("hidden")).empty(); }, 3000));
        EXPECT_EQ(FirstLine(Mark("shown")), "none");
        EXPECT_EQ(FirstLine(Mark("hidden")), "none");
        ASSERT_TRUE(Eventually([&] { return Count(MsgTimeKeeperReleased) >= 2; }));
        EXPECT_EQ(Count(MsgNoDesktop), 1u);
        for (const platform::EventRecord& record : ServiceEvents()) {
            if (record.eventId == MsgNoDesktop) {
                std::u16string text;
                ASSERT_TRUE(Succeeded(platform::FormatEventText(record, text)));
                EXPECT_EQ(text, u"RunCronTask: No interactive desktop was found");
            }
        }
    }
};

// The shown entry opens its window on the desktop, with its variables; the
// same command hidden reaches no display, although the manager that started
// the service had that very display in its environment.
TEST_F(DesktopEndToEnd, AShownEntryOpensItsWindowThereAndAHiddenOneReachesNoDisplay) {
    TestDisplay display(m_work);
    ASSERT_TRUE(display.IsRunning());
    UseDisplay(display);
    ASSERT_TRUE(StartManager(kBeforeBoundary,
                             "DISPLAY=" + display.Display() + " XAUTHORITY=" + display.AuthFile()));
    Install();
    WriteEntryAt(u"root", 1, 31,
                 "echo \"$DISPLAY $XAUTHORITY\" > " + Mark("shown.env") + "; " +
                     WindowCommand("kv-shown"),
                 1, 0, "", "", 1);
    WriteEntryAt(u"root", 2, 31,
                 "echo \"${DISPLAY-none} ${XAUTHORITY-none}\" > " + Mark("hidden.env") +
                     "; xmessage -title kv-hidden hello 2> " + Mark("hidden.err") + "; echo $? > " +
                     Mark("hidden.status"));
    StartTracing();

    EXPECT_TRUE(Eventually([&] { return display.HasWindowNamed("kv-shown-root"); }, 15000))
        << display.WindowTree();
    EXPECT_EQ(FirstLine(Mark("shown.env")), display.Display() + " " + display.AuthFile());
    ASSERT_TRUE(Eventually([&] { return !FirstLine(Mark("hidden.status")).empty(); }, 5000));
    EXPECT_NE(FirstLine(Mark("hidden.status")), "0");
    EXPECT_NE(ReadAll(Mark("hidden.err")).find("Can't open display"), std::string::npos)
        << ReadAll(Mark("hidden.err"));
    EXPECT_EQ(FirstLine(Mark("hidden.env")), "none none");
    EXPECT_EQ(display.WindowTree().find("kv-hidden"), std::string::npos);
    EXPECT_EQ(Count(MsgNoDesktop), 0u);
}

// An impersonating entry opens its window as its own account: the name the
// task gave its window is the logon account's. The authority file is open to
// that account, so the X server lets it in.
TEST_F(DesktopEndToEnd, AShownImpersonatingEntryOpensItsWindowAsItsAccount) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    TestDisplay display(m_work);
    ASSERT_TRUE(display.IsRunning());
    std::filesystem::permissions(display.AuthFile(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    UseDisplay(display);
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    Install();
    WriteEntryAt(u"root", 1, 31, WindowCommand("kv-shown"), 1, 1, user.Name(), user.Password(), 1);
    StartTracing();
    EXPECT_TRUE(
        Eventually([&] { return display.HasWindowNamed("kv-shown-" + user.Name()); }, 15000))
        << display.WindowTree();
    EXPECT_EQ(display.WindowTree().find("kv-shown-root"), std::string::npos);
}

// The service hands over the desktop, not the right to use it: an account
// that cannot read the authority file is refused by the X server itself.
TEST_F(DesktopEndToEnd, TheXServerRefusesAnAccountThatCannotReadItsAuthorityFile) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    TestDisplay display(m_work);
    ASSERT_TRUE(display.IsRunning());
    UseDisplay(display); // the file stays root's, mode 0600
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    Install();
    WriteEntryAt(u"root", 1, 31,
                 "xmessage -title kv-refused hello 2> " + Mark("refused.err") + "; echo $? > " +
                     Mark("refused.status"),
                 1, 1, user.Name(), user.Password(), 1);
    StartTracing();
    ASSERT_TRUE(Eventually([&] { return !FirstLine(Mark("refused.status")).empty(); }, 10000));
    EXPECT_NE(FirstLine(Mark("refused.status")), "0");
    EXPECT_NE(ReadAll(Mark("refused.err")).find("Can't open display: " + display.Display()),
              std::string::npos)
        << ReadAll(Mark("refused.err"));
    EXPECT_EQ(display.WindowTree().find("kv-refused"), std::string::npos);
    EXPECT_EQ(Count(MsgNoDesktop), 0u);
}

TEST_F(DesktopEndToEnd, WithTheDesktopSetToNoneAShownEntryRunsAndIsTraced) {
    AddSettings("desktop.display=none\n");
    ExpectTheShownTaskRunsWithoutADesktop();
}

// Nothing configured and nothing found: the console user named has no
// session anywhere on this machine (a new account never logged on).
TEST_F(DesktopEndToEnd, WithNoDesktopFoundAShownEntryRunsAndIsTraced) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    AddSettings("desktop.user=" + user.Name() + "\n");
    ExpectTheShownTaskRunsWithoutADesktop();
}

} // namespace
