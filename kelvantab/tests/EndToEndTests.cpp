// Imported crontab lines under the real service (platformd and kelvand2,
// their clock from libfaketime): they run at the minutes Debian's cron
// would run them, a run-as entry runs as its account, and a change made
// while the service runs is taken at once through the notification.
#include "ManagedComputer.h"
#include "TabRunner.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "platform/eventlog/EventLog.h"
#include "service/Messages.h"
#include "store/ServiceKeys.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

using platform::Succeeded;

// Day fields of lines due at 10:31, with Debian cron's rule for the day,
// written out by hand: both day fields restricted means either may match,
// a field that begins with '*' restricts nothing for that rule.
struct DayLine {
    const char* fields;
    std::function<bool(int day, int dayOfWeek, int month)> runs;
};

const DayLine DayLines[] = {
    {"13 * 5", [](int d, int w, int) { return d == 13 || w == 5; }},
    {"13 * *", [](int d, int, int) { return d == 13; }},
    {"* * 5", [](int, int w, int) { return w == 5; }},
    {"*/2 * 5", [](int d, int w, int) { return d % 2 == 1 && w == 5; }},
    {"13,20 * 2", [](int d, int w, int) { return d == 13 || d == 20 || w == 2; }},
    {"1-12 * fri", [](int d, int w, int) { return d <= 12 || w == 5; }},
    {"* feb *", [](int, int, int m) { return m == 2; }},
    {"13 jan *", [](int d, int, int m) { return d == 13 && m == 1; }},
    {"14-31 * 3", [](int d, int w, int) { return d >= 14 || w == 3; }},
    {"* * *", [](int, int, int) { return true; }},
};
constexpr size_t Sentinel = std::size(DayLines) - 1;

struct Moment {
    const char* fakeTime; // three seconds before 10:31
    int day, dayOfWeek, month;
};

const Moment Moments[] = {
    {"2026-02-13 10:30:57", 13, 5, 2}, // Friday the 13th: both day fields match
    {"2026-02-20 10:30:57", 20, 5, 2}, // a Friday: the day of week only
    {"2026-01-13 10:30:57", 13, 2, 1}, // a Tuesday the 13th: the day of month only
    {"2026-02-18 10:30:57", 18, 3, 2}, // a Wednesday the 18th
};

class KelvantabEndToEnd : public ManagedComputer {
protected:
    // The commands of the task-run records, in order.
    std::vector<std::string> StartedCommands() const {
        std::vector<std::string> commands;
        for (const auto& record : ServiceEvents()) {
            std::u16string text;
            if (record.eventId == MsgTaskRun && Succeeded(platform::FormatEventText(record, text)))
                commands.push_back(platform::ToUtf8(text.substr(text.find(u"Command:") + 8)));
        }
        return commands;
    }
    static std::string CommandOf(size_t line) { return "true line " + std::to_string(line); }
};

TEST_F(KelvantabEndToEnd, ImportedLinesRunWhenCronWouldRunThem) {
    std::string tab = "# one line per day rule, all at 10:31\n";
    for (size_t i = 0; i < std::size(DayLines); ++i)
        tab += std::string("31 10 ") + DayLines[i].fields + " " + CommandOf(i) + "\n";
    size_t seen = 0;
    bool installed = false;
    for (const Moment& moment : Moments) {
        SCOPED_TRACE(moment.fakeTime);
        ASSERT_TRUE(StartManager(moment.fakeTime));
        if (!installed) {
            ASSERT_NE(RunProgram("-install").find("installed"), std::string::npos);
            ASSERT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
            TabResult imported = RunTab({"import", "root", "-", "--no-notify"}, tab);
            ASSERT_EQ(imported.status, 0) << imported.err;
            ASSERT_EQ(SetEventLogging(u"", 1), 0);
            ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {})));
            installed = true;
        }
        // Later the manager starts it by itself: its start is automatic.
        // The sentinel runs every day; once it has started, the pass that
        // started it ends before the manager's shutdown completes.
        auto sentinelRuns = [&] {
            size_t count = 0;
            for (const std::string& command : StartedCommands())
                count += command == CommandOf(Sentinel) ? 1 : 0;
            return count;
        };
        const size_t before = sentinelRuns();
        ASSERT_TRUE(Eventually([&] { return sentinelRuns() > before; }, 15000));
        ASSERT_TRUE(StopManager());

        const std::vector<std::string> all = StartedCommands();
        std::multiset<std::string> started(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        for (size_t i = 0; i < std::size(DayLines); ++i) {
            const bool cron = DayLines[i].runs(moment.day, moment.dayOfWeek, moment.month);
            EXPECT_EQ(started.count(CommandOf(i)), cron ? 1u : 0u) << DayLines[i].fields;
        }
    }
}

// The password comes from standard input and the task runs as that
// account; the change reaches the running service by its notification.
TEST_F(KelvantabEndToEnd, ARunAsEntryAddedToTheRunningServiceRunsAsItsAccount) {
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    ASSERT_TRUE(StartManager("2026-01-05 10:30:55"));
    ASSERT_TRUE(InstallAndStart());
    ASSERT_EQ(RunTab({"allow", "root"}).status, 0);
    TabResult added = RunTab({"add", "root", "31 10 * * mon", "id -un > " + Mark("who"), "--run-as",
                              user.Name(), "--password-stdin"},
                             user.Password() + "\n");
    ASSERT_EQ(added.status, 0) << added.err;
    // A running service takes the notification: no warning.
    EXPECT_EQ(added.err, "");
    EXPECT_EQ(added.out.find(user.Password()), std::string::npos);
    ASSERT_TRUE(Eventually([&] { return FirstLine(Mark("who")) == user.Name(); }, 15000))
        << FirstLine(Mark("who"));
}

} // namespace

namespace {

// run, history and running are the control pipe's client: a run started
// by hand shows in the history with its output, one still going in
// running, and the service's refusals and absence are failures.
TEST_F(KelvantabEndToEnd, RunHistoryAndRunningGoThroughTheControlPipe) {
    ASSERT_TRUE(StartManager("2026-01-05 10:30:57"));
    ASSERT_NE(RunProgram("-install").find("installed"), std::string::npos);
    ASSERT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
    WriteEntryAt(u"root", 7, 59, "echo hello");
    const std::string release = Mark("release");
    WriteEntryAt(u"root", 8, 59, "while [ ! -e " + release + " ]; do sleep 0.1; done");
    WriteEntryAt(u"root", 11, 59, "exit 3");
    ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {})));
    ASSERT_TRUE(WaitForState(platform::ServiceRunning, 30000));

    TabResult started = RunTab({"run", "root", "7"});
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out.rfind("run ", 0), 0u) << started.out;
    ASSERT_TRUE(Eventually([&] {
        return RunTab({"history", "root", "7", "--json"}).out.find("\"ended\":\"finished\"") !=
               std::string::npos;
    }));
    const TabResult history = RunTab({"history", "root", "7"});
    EXPECT_NE(history.out.find("exit 0"), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("root"), std::string::npos) << history.out;
    EXPECT_EQ(RunTab({"history", "root", "7", "--output", "last"}).out, "hello\n");

    // Only the failed runs, and only those since a moment (the service's
    // clock says 5 January 2026).
    ASSERT_EQ(RunTab({"run", "root", "11"}).status, 0);
    ASSERT_TRUE(Eventually([&] {
        return RunTab({"history", "root", "11", "--json"}).out.find("\"exitStatus\":3") !=
               std::string::npos;
    }));
    const TabResult failed = RunTab({"history", "--failed"});
    ASSERT_EQ(failed.status, 0) << failed.err;
    EXPECT_NE(failed.out.find("exit 3"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("exit 0"), std::string::npos) << failed.out;
    EXPECT_NE(RunTab({"history", "--failed", "--since", "2026-01-05"}).out.find("exit 3"),
              std::string::npos);
    EXPECT_EQ(RunTab({"history", "--failed", "--since", "2026-01-06 00:00", "--json"}).out,
              "[]\n");
    EXPECT_EQ(RunTab({"history", "--since", "the day before"}).status, 2);
    EXPECT_EQ(RunTab({"history", "--failed", "--output", "last"}).status, 2);

    ASSERT_EQ(RunTab({"run", "root", "8"}).status, 0);
    const TabResult running = RunTab({"running"});
    EXPECT_NE(running.out.find("while [ ! -e"), std::string::npos) << running.out;
    WriteText(release, "go\n");
    ASSERT_TRUE(Eventually([&] { return RunTab({"running", "--json"}).out == "[]\n"; }));

    EXPECT_EQ(RunTab({"run", "root", "99"}).status, 1);
    EXPECT_EQ(RunTab({"run", "root", "x"}).status, 2);
    EXPECT_EQ(RunTab({"history", "--last", "0"}).status, 2);
    EXPECT_EQ(RunTab({"history", "--output", "x1"}).status, 2);
    EXPECT_EQ(RunTab({"history", "--output", "123456"}).status, 1);

    ASSERT_TRUE(StopManager());
    const TabResult stopped = RunTab({"history"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.err.find("not running"), std::string::npos) << stopped.err;
}

// What kelvantab prints when its standard output is a terminal: the
// command run by script(1) on a pseudo-terminal of its own.
std::string OnTerminal(const std::vector<std::string>& arguments, const std::string& folder) {
    std::string command = ShellQuoted(KV_BIN_DIR "/kelvantab");
    for (const std::string& word : arguments)
        command += " " + ShellQuoted(word);
    const std::string out = folder + "/terminal.out";
    std::system(("script -qec " + ShellQuoted(command) + " /dev/null < /dev/null > " +
                 ShellQuoted(out) + " 2>&1")
                    .c_str());
    return ReadText(out);
}

// A task's output reaches a terminal shown, a pipe as its bytes; a launch
// that failed is a failure of run; a caller who is no administrator is told
// so, with the computer's name.
TEST_F(KelvantabEndToEnd, OutputIsShownSafelyAndFailedLaunchesAndRefusalsAreFailures) {
    ASSERT_TRUE(StartManager("2026-01-05 10:30:57"));
    ASSERT_NE(RunProgram("-install").find("installed"), std::string::npos);
    ASSERT_EQ(RunTab({"allow", "root", "--no-notify"}).status, 0);
    WriteEntryAt(u"root", 9, 59,
                 "printf 'title\\033]0;owned\\007 clear\\033[2J ask\\033[6n nul\\000end\\n'");
    WriteEntryAt(u"root", 10, 59, "true", 1, 1, "nosuchaccountkv", "wrong");
    ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {})));
    ASSERT_TRUE(WaitForState(platform::ServiceRunning, 5000));

    ASSERT_EQ(RunTab({"run", "root", "9"}).status, 0);
    ASSERT_TRUE(Eventually([&] {
        return RunTab({"history", "root", "9", "--json"}).out.find("\"ended\":\"finished\"") !=
               std::string::npos;
    }));
    const std::string bytes("title\x1b]0;owned\x07 clear\x1b[2J ask\x1b[6n nul\0end\n", 42);
    EXPECT_EQ(RunTab({"history", "root", "9", "--output", "last"}).out, bytes);
    EXPECT_EQ(RunTab({"history", "root", "9", "--output", "last", "--raw"}).out, bytes);

    const std::string shown = OnTerminal({"history", "root", "9", "--output", "last"}, m_work);
    EXPECT_NE(shown.find("title\\x1b]0;owned\\x07 clear\\x1b[2J ask\\x1b[6n nul\\x00end"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    const std::string raw =
        OnTerminal({"history", "root", "9", "--output", "last", "--raw"}, m_work);
    EXPECT_NE(raw.find("title\x1b]0;owned\x07"), std::string::npos) << raw;

    const TabResult json = RunTab({"history", "root", "9", "--output", "last", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"output\":\"title\\u001b]0;owned\\u0007 clear\\u001b[2J ask"
                            "\\u001b[6n nul\\u0000end\\n\""),
              std::string::npos)
        << json.out;
    EXPECT_EQ(RunTab({"history", "--raw"}).status, 2);

    // The logon is refused: run says so and fails; the run is recorded.
    const TabResult refused = RunTab({"run", "root", "10"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("was not started: the logon as the entry's account failed"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(RunTab({"history", "root", "10", "--json"}).out.find("\"ended\":\"logon-failed\""),
              std::string::npos);

    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    std::filesystem::permissions(m_root, std::filesystem::perms::all);
    const TabResult stranger =
        RunTab({"history"}, "",
               "PLATFORM_ROOT=" + ShellQuoted(m_root) + " runuser -u " + user.Name() + " --");
    EXPECT_EQ(stranger.status, 1);
    EXPECT_EQ(stranger.out, "");
    EXPECT_NE(stranger.err.find(": Access is denied."), std::string::npos) << stranger.err;
    EXPECT_EQ(stranger.err.find("kelvantab: :"), std::string::npos) << stranger.err;
    EXPECT_EQ(stranger.err.find("did not answer"), std::string::npos) << stranger.err;
}

// The next starts are on the service's clock and zone, which it tells over
// the control pipe, not on kelvantab's own: here the service runs on
// Kathmandu's zone (UTC+5:45) on a clock libfaketime set to a morning of
// 2026, and kelvantab on the real clock in UTC.
TEST_F(KelvantabEndToEnd, NextStartsAreOnTheRunningServicesClockAndZone) {
    ASSERT_TRUE(StartManager("2026-01-05 10:30:57", "TZ=Asia/Kathmandu"));
    ASSERT_NE(RunProgram("-install").find("installed"), std::string::npos);
    WriteEntryAt(u"root", 7, 59, "echo hello");
    ASSERT_TRUE(Succeeded(platform::StartService(OpenKelvand(), {})));
    ASSERT_TRUE(WaitForState(platform::ServiceRunning, 5000));

    const TabResult next = RunTab({"next", "root", "--count", "2"}, "", "TZ=Etc/UTC");
    ASSERT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_NE(next.out.find("'s clock, zone Asia/Kathmandu\n"
                            "root 7: echo hello (account not allowed)\n"
                            "    Mon 5 Jan 2026 10:59\n    Tue 6 Jan 2026 10:59\n"),
              std::string::npos)
        << next.out;

    // With the service stopped, this computer's clock stands in.
    ASSERT_TRUE(StopManager());
    const TabResult alone = RunTab({"next", "root", "--count", "1", "--json"}, "", "TZ=Etc/UTC");
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.out.find("\"zone\":\"Etc/UTC\""), std::string::npos) << alone.out;
}

} // namespace

namespace {

// A passwd account of its own for one test, as a person's crontab has it:
// a home of its own, a login shell, a group of its own besides its primary
// one. Names are unique per run; the destructor removes account and group.
class CrontabOwner {
public:
    explicit CrontabOwner(const std::string& folder) {
        const std::string suffix = std::to_string(getpid()) + std::to_string(++s_serial);
        m_name = "kvo" + suffix;
        m_group = "kvg" + suffix;
        m_home = folder + "/home-" + m_name;
        m_created = RunShell("groupadd " + m_group + " >/dev/null 2>&1") &&
                    RunShell("useradd -m -d " + m_home + " -s /bin/bash -G " + m_group + " " +
                             m_name + " >/dev/null 2>&1");
    }
    ~CrontabOwner() {
        RunShell("userdel -r " + m_name + " >/dev/null 2>&1");
        RunShell("groupdel " + m_group + " >/dev/null 2>&1");
    }
    CrontabOwner(const CrontabOwner&) = delete;
    CrontabOwner& operator=(const CrontabOwner&) = delete;

    bool IsCreated() const { return m_created; }
    const std::string& Name() const { return m_name; }
    const std::string& Group() const { return m_group; }
    const std::string& Home() const { return m_home; }

private:
    static inline int s_serial = 0;
    std::string m_name;
    std::string m_group;
    std::string m_home;
    bool m_created = false;
};

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A person's crontab moved as `crontab -l | kelvantab import ACCOUNT -`
// moves it: the line runs at its minute as the account (its own groups,
// home and the shell and PATH its environment lines name), export gives
// the lines with their environment and comments back, and they import to
// the same entries. An expired account is a refused start, with the reason.
TEST_F(KelvantabEndToEnd, AUserCrontabRunsAsItsAccountWithItsEnvironmentAndComments) {
    CrontabOwner owner(m_work);
    ASSERT_TRUE(owner.IsCreated());
    ASSERT_TRUE(StartManager("2026-01-05 10:30:55"));
    ASSERT_TRUE(InstallAndStart());
    ASSERT_EQ(RunTab({"allow", owner.Name()}).status, 0);
    const std::string tab = "# report of who runs it\n"
                            "SHELL=/bin/bash\n"
                            "PATH=/opt/kv/bin:/usr/bin:/bin\n"
                            "MAILTO=\"\"\n"
                            "# who, in which groups, where, with what\n"
                            "#   (bash says its version)\n"
                            "31 10 * * * echo \"$(id -un) $(id -gn) $(id -Gn | tr ' ' ,) $HOME "
                            "$SHELL $PATH ${BASH_VERSION:+bash}\" > $HOME/seen\n"
                            "HOME=/tmp\n"
                            "0 4 1 1 * true\n";
    TabResult imported = RunTab({"import", owner.Name(), "-"}, tab);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");

    const std::string seen = owner.Home() + "/seen";
    ASSERT_TRUE(Eventually([&] { return Exists(seen); }, 15000));
    ASSERT_TRUE(Eventually([&] { return !FirstLine(seen).empty(); }, 5000));
    const std::vector<std::string> words = Words(FirstLine(seen));
    ASSERT_EQ(words.size(), 7u) << FirstLine(seen);
    EXPECT_EQ(words[0], owner.Name());
    EXPECT_EQ(words[1], owner.Name()); // its own primary group
    EXPECT_NE(("," + words[2] + ",").find("," + owner.Group() + ","), std::string::npos)
        << words[2];
    EXPECT_EQ(words[3], owner.Home());
    EXPECT_EQ(words[4], "/bin/bash");
    EXPECT_EQ(words[5], "/opt/kv/bin:/usr/bin:/bin");
    EXPECT_EQ(words[6], "bash");

    // Export writes the environment only where it changes, the comments
    // above their lines; imported again it gives the same entries.
    const TabResult exported = RunTab({"export", owner.Name()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, "");
    EXPECT_EQ(exported.out, "SHELL=/bin/bash\n"
                            "PATH=/opt/kv/bin:/usr/bin:/bin\n"
                            "MAILTO=\n"
                            "# who, in which groups, where, with what\n"
                            "#   (bash says its version)\n"
                            "31 10 * * * echo \"$(id -un) $(id -gn) $(id -Gn | tr ' ' ,) $HOME "
                            "$SHELL $PATH ${BASH_VERSION:+bash}\" > $HOME/seen\n"
                            "HOME=/tmp\n"
                            "0 4 1 1 * true\n");
    const std::string before = RunTab({"list", owner.Name(), "--json"}).out;
    EXPECT_NE(before.find("\"runAsOwner\":true"), std::string::npos) << before;
    EXPECT_NE(before.find("\"environment\":[\"SHELL=/bin/bash\",\"PATH=/opt/kv/bin:/usr/bin:/"
                          "bin\",\"MAILTO=\"]"),
              std::string::npos)
        << before;
    ASSERT_EQ(RunTab({"import", owner.Name(), "-", "--replace"}, exported.out).status, 0);
    EXPECT_EQ(RunTab({"list", owner.Name(), "--json"}).out, before);

    // An account whose time is up runs nothing, and its run says why.
    ASSERT_TRUE(RunShell("usermod -e 1 " + owner.Name()));
    // The launch is refused, and run says so.
    const TabResult refused = RunTab({"run", owner.Name(), "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("was not started"), std::string::npos) << refused.err;
    ASSERT_TRUE(Eventually([&] {
        return RunTab({"history", owner.Name(), "1"}).out.find("logon failed") != std::string::npos;
    }));
    const TabResult why = RunTab({"history", owner.Name(), "1", "--output", "last"});
    EXPECT_NE(why.out.find("expired"), std::string::npos)
        << why.out << why.err << RunTab({"history", owner.Name(), "1", "--json"}).out;
}

// A /etc/cron.d file of a package: each line runs as its user field's
// account, the system account www-data (a nologin shell, a uid below the
// normal range) as well as root; www-data is listed once it holds entries.
TEST_F(KelvantabEndToEnd, ASystemCrontabRunsEachLineAsItsAccount) {
    ASSERT_TRUE(RunShell("getent passwd www-data >/dev/null"));
    ASSERT_TRUE(StartManager("2026-01-05 10:30:55"));
    ASSERT_TRUE(InstallAndStart());
    EXPECT_EQ(RunTab({"accounts"}).out.find("www-data"), std::string::npos);
    EXPECT_NE(RunTab({"accounts", "--all"}).out.find("www-data"), std::string::npos);
    for (const char* account : {"root", "www-data"})
        ASSERT_EQ(RunTab({"allow", account, "--no-notify"}).status, 0);
    const std::string tab = "SHELL=/bin/sh\n"
                            "# the package's statistics\n"
                            "31 10 * * * www-data id -un > " +
                            Mark("as-www") +
                            "\n"
                            "31 10 * * * root id -un > " +
                            Mark("as-root") + "\n";
    TabResult imported = RunTab({"import", "--system", "-"}, tab);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    ASSERT_TRUE(Eventually([&] { return FirstLine(Mark("as-www")) == "www-data"; }, 15000))
        << FirstLine(Mark("as-www"));
    ASSERT_TRUE(Eventually([&] { return FirstLine(Mark("as-root")) == "root"; }, 5000));
    EXPECT_NE(RunTab({"accounts"}).out.find("www-data"), std::string::npos);
    const std::string listed = RunTab({"list"}).out;
    EXPECT_NE(listed.find("# the package's statistics\n# kelvantab entry=1\n31 10 * * * www-data"),
              std::string::npos)
        << listed;
}

} // namespace
