// platformctl desktop: what the settings make of the interactive desktop,
// as the tasks get it.
#include "platform/tests/ctl/CtlRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The folder holds nothing but platform.conf: the command needs no initialised computer. Exit
// status 1 means the settings were understood but give no desktop, 2 that the command line was
// wrong.
TEST(DesktopCommandTest, PrintsTheDesktopTheSettingsGiveOrSaysThereIsNone) {
    const struct {
        const char* name;
        const char* settings;
        std::vector<std::string> args;
        int exitCode;
        const char* out;
        // Null asks for the command's prefix on standard error without fixing the wording.
        const char* err;
    } cases[] = {
        {"an X desktop",
         "desktop.display=kiosk:0\ndesktop.xauthority=/srv/kiosk/auth\ndesktop.user=root\n",
         {"desktop"},
         0,
         "DISPLAY=kiosk:0\nXAUTHORITY=/srv/kiosk/auth\n# console user: root\n",
         ""},
        {"a Wayland desktop for scripts",
         "desktop.wayland_display=wayland-1\ndesktop.runtime_dir=/run/kiosk\n",
         {"desktop", "--json"},
         0,
         "{\"display\":\"\",\"xauthority\":\"\",\"wayland_display\":\"wayland-1\","
         "\"runtime_dir\":\"/run/kiosk\",\"user\":\"\"}\n",
         ""},
        {"none",
         "desktop.display=none\n",
         {"desktop"},
         1,
         "",
         "platformctl desktop: no interactive desktop was found\n"},
        {"an unknown option", "", {"desktop", "--all"}, 2, "", nullptr},
        {"another computer", "", {"--computer", "FARBOX", "desktop"}, 2, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = testsupport::MakeTestFolder("kv-ctl-desktop");
        // The temporary stream is closed at the end of this statement, so the settings are on disk
        // before the child starts.
        std::ofstream(root + "/platform.conf") << c.settings;
        // Global options come before the command, as in --root <folder> desktop --json.
        std::vector<std::string> args = {"--root", root};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CtlResult result = RunCtl(args);
        // Removed before the checks, so a failed expectation leaves no folder behind.
        testsupport::RemoveTestFolder(root);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(result.out, c.out);
        if (c.err != nullptr) {
            EXPECT_EQ(result.err, c.err);
        } else {
            EXPECT_NE(result.err.find("platformctl desktop: "), std::string::npos) << result.err;
        }
    }
}

} // namespace
