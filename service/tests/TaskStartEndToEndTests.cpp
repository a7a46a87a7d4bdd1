// What a task gets from the real service under the real manager, whatever
// the state the service itself was started in: its umask, and the PATH of
// the account it runs as.
#include "ManagedComputer.h"
#include "TestUser.h"

#include "platform/scm/ServiceControl.h"
#include "platform/tests/support/TestProcess.h"
#include "store/ServiceKeys.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

using platform::Succeeded;

// Monday 2026-01-05, three seconds before 10:31.
constexpr char kBeforeBoundary[] = "2026-01-05 10:30:57";
// A minute later.
constexpr char kBeforeNextBoundary[] = "2026-01-05 10:31:57";

class TaskStartEndToEnd : public ManagedComputer {
protected:
    // Installs the service and allows root; once per test.
    void Install() const {
        ASSERT_NE(RunProgram("-install").find("installed"), std::string::npos);
        ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
    }
    bool StartKelvand() const {
        return Succeeded(platform::StartService(OpenKelvand(), {})) &&
               WaitForState(platform::ServiceRunning, 5000);
    }
    // The first line of a mark a task leaves, once it is there.
    std::string Awaited(const std::string& name) const {
        std::string line;
        Eventually(
            [&] {
                line = FirstLine(Mark(name));
                return !line.empty();
            },
            20000);
        return line;
    }
};

// The service may be started under any umask (077 makes a task's files
// unreadable to others, 000 writable by everyone); its tasks start with 022
// all the same. The service's own umask is read too, so that the test knows
// it really ran under the one given.
TEST_F(TaskStartEndToEnd, ATasksUmaskIs022WhateverTheServicesOwnIs) {
    struct Case {
        mode_t serviceMask;
        const char* serviceStatus; // the service's line of /proc/PID/status
        const char* clock;         // three seconds before the minute the task is due
        int minute;
    };
    // A minute of its own each: a minute the service has run is not run again.
    const Case cases[] = {{077, "Umask:\t0077", kBeforeBoundary, 31},
                          {000, "Umask:\t0000", kBeforeNextBoundary, 32}};
    bool installed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serviceStatus);
        const std::string tag = std::to_string(c.serviceMask);
        // The task's parent is the service.
        auto writeEntry = [&] {
            WriteEntryAt(u"root", 1, c.minute,
                         "echo $PPID > " + Mark("pid-" + tag) +
                             "; grep '^Umask:' /proc/$PPID/status > " + Mark("service-" + tag) +
                             "; touch " + Mark("file-" + tag) + "; umask > " + Mark("task-" + tag));
        };
        // An installed service starts with the manager and reads its
        // schedule then: its entry is written before.
        if (installed) {
            writeEntry();
        }
        const mode_t saved = umask(c.serviceMask);
        const bool started = StartManager(c.clock);
        umask(saved);
        ASSERT_TRUE(started);
        if (!installed) {
            Install();
            installed = true;
            writeEntry();
            ASSERT_TRUE(StartKelvand());
        } else {
            ASSERT_TRUE(WaitForState(platform::ServiceRunning, 10000));
        }

        EXPECT_EQ(Awaited("task-" + tag), "0022");
        EXPECT_EQ(Awaited("service-" + tag), c.serviceStatus);
        struct stat st {};
        ASSERT_EQ(stat(Mark("file-" + tag).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // A service that has reported its stop may still be writing its
        // last records; the next one would find it running and end.
        const pid_t service = static_cast<pid_t>(std::atoi(Awaited("pid-" + tag).c_str()));
        ASSERT_TRUE(StopManager());
        ASSERT_TRUE(Eventually([&] { return !testsupport::IsAlive(service); }));
    }
}

// Root's tasks get the PATH with the sbin folders, another account's tasks
// the one without: neither gets the other's.
TEST_F(TaskStartEndToEnd, RootsTasksGetTheSbinFoldersAndOtherAccountsTasksDoNot) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    ASSERT_TRUE(StartManager(kBeforeBoundary));
    Install();
    WriteEntryAt(u"root", 1, 31, "echo \"$PATH\" > " + Mark("root") + "; id -u >> " + Mark("root"));
    WriteEntryAt(u"root", 2, 31, "echo \"$PATH\" > " + Mark("user") + "; id -un >> " + Mark("user"),
                 1, 1, user.Name(), user.Password());
    ASSERT_TRUE(StartKelvand());

    EXPECT_EQ(Awaited("root"), "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    EXPECT_EQ(Awaited("user"), "/usr/local/bin:/usr/bin:/bin");
    // Who each ran as, so that the two paths are not each other's.
    EXPECT_TRUE(Eventually([&] { return LineCount(Mark("root")) == 2; }));
    EXPECT_TRUE(Eventually([&] { return LineCount(Mark("user")) == 2; }));
    EXPECT_EQ(RunCommand("tail -n 1 " + Mark("root")), "0\n");
    EXPECT_EQ(RunCommand("tail -n 1 " + Mark("user")), user.Name() + "\n");
}

} // namespace
