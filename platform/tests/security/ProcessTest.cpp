#include "ProcStat.h"
#include "TempRoot.h"

#include "platform/common/Text.h"
#include "platform/process/LaunchScope.h"
#include "platform/process/OutputDrain.h"
#include "platform/process/Process.h"
#include "platform/security/PasswdDatabase.h"
#include "platform/tests/support/TestProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;
using namespace securitytest;

namespace {

const StartupInfo kHidden{68, StartfUseShowWindow, ShowHide, nullptr};
const StartupInfo kShown{68, StartfUseShowWindow, ShowDefault, nullptr};

// Ends a started process by its id when the test is done with it. The tests
// start long-running commands with exec, so the id is the program itself.
class Started {
public:
    ~Started() {
        if (info.processId > 0) {
            kill(info.processId, SIGKILL);
            int status = 0;
            WaitForProcess(info, 5000, status);
        }
    }
    pid_t Pid() const { return info.processId; }
    ProcessInfo info;
};

Status Start(const std::string& command, Started& started, uint32_t flags = NormalPriorityClass,
             const StartupInfo& startup = kHidden, bool inheritHandles = false) {
    return CreateProcess(FromUtf8(command), nullptr, nullptr, inheritHandles, flags, startup,
                         started.info);
}

int RunToEnd(const std::string& command, const StartupInfo& startup = kHidden,
             bool inheritHandles = false) {
    Started started;
    if (!Succeeded(Start(command, started, NormalPriorityClass, startup, inheritHandles))) {
        return -1000;
    }
    int status = -1;
    const Status s = WaitForProcess(started.info, 10000, status);
    started.info.processId = 0;
    return Succeeded(s) ? status : -2000;
}

TEST(ProcessTest, EachPriorityClassReachesTheScheduler) {
    struct Case {
        const char* name;
        uint32_t flags;
        unsigned policy;
        int nice;
        unsigned rtPriority;
    };
    const Case cases[] = {
        {"real time", RealtimePriorityClass, SCHED_RR, 0, 1},
        {"high", HighPriorityClass, SCHED_OTHER, -10, 0},
        {"normal", NormalPriorityClass, SCHED_OTHER, 0, 0},
        {"idle", IdlePriorityClass, SCHED_IDLE, 0, 0},
        {"no class", 0, SCHED_OTHER, 0, 0},
        {"unknown class bit", 0x4000, SCHED_OTHER, 0, 0},
        {"with the new-console flag", HighPriorityClass | CreateNewConsole, SCHED_OTHER, -10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Started started;
        ASSERT_EQ(Start("exec sleep 5", started, c.flags), Status::Success);
        const ProcStat stat = ReadProcStat(started.Pid());
        ASSERT_TRUE(stat.exists);
        EXPECT_EQ(stat.policy, c.policy);
        EXPECT_EQ(stat.nice, c.nice);
        EXPECT_EQ(stat.rtPriority, c.rtPriority);
    }
}

TEST(ProcessTest, ExitStatusComesFromTheReapersRecord) {
    EXPECT_EQ(RunToEnd("exit 3"), 3);
    EXPECT_EQ(RunToEnd("true"), 0);
    EXPECT_EQ(RunToEnd("kill -9 $$"), 128 + 9);
    // A program that does not exist still starts the interpreter, which says so.
    EXPECT_EQ(RunToEnd("/nonexistent/program-of-no-one 2>/dev/null"), 127);
}

TEST(ProcessTest, WaitTimesOutWhileTheProcessRuns) {
    Started started;
    ASSERT_EQ(Start("exec sleep 5", started), Status::Success);
    int status = -1;
    EXPECT_EQ(WaitForProcess(started.info, 50, status), Status::Timeout);
    EXPECT_EQ(status, -1);
    ProcessInfo unknown;
    unknown.processId = 1; // not a child of the layer
    EXPECT_EQ(WaitForProcess(unknown, 0, status), Status::NotFound);
}

TEST(ProcessTest, ANeverWaitedChildLeavesNoZombie) {
    ProcessInfo info;
    ASSERT_EQ(CreateProcess(u"exit 0", nullptr, nullptr, false, NormalPriorityClass, kHidden, info),
              Status::Success);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ProcStat stat = ReadProcStat(info.processId);
    while (stat.exists && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stat = ReadProcStat(info.processId);
    }
    EXPECT_FALSE(stat.exists) << "state " << stat.state;
}

TEST(ProcessTest, OtherCodesChildrenAreLeftToItsOwnWait) {
    // The reaper is running once the layer has started a child.
    EXPECT_EQ(RunToEnd("true"), 0);
    Started busy;
    ASSERT_EQ(Start("exec sleep 5", busy), Status::Success);
    const pid_t own = fork();
    if (own == 0) {
        _exit(7);
    }
    ASSERT_GT(own, 0);
    int status = 0;
    ASSERT_EQ(waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ProcessTest, AForkedChildGetsAReaperOfItsOwn) {
    // The parent's reaper thread does not exist in a child of fork().
    EXPECT_EQ(RunToEnd("true"), 0);
    const pid_t child = fork();
    if (child == 0) {
        ProcessInfo info;
        int status = -1;
        const bool good = Succeeded(CreateProcess(u"exit 5", nullptr, nullptr, false,
                                                  NormalPriorityClass, kHidden, info)) &&
                          Succeeded(WaitForProcess(info, 3000, status)) && status == 5;
        _exit(good ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(RunToEnd("exit 6"), 6); // the parent's reaper still works
}

TEST(ProcessTest, CommandsThatCannotBeStarted) {
    struct Case {
        const char* name;
        std::u16string command;
        Status expected;
    };
    const Case cases[] = {
        {"empty", u"", Status::BadFormat},
        {"blank", u" \t ", Status::BadFormat},
        // Cutting at the zero would run something other than what was asked.
        {"embedded zero", std::u16string(u"true\0rm -rf /tmp/x", 18), Status::BadFormat},
        // The system refuses one argument beyond 128 KiB when it starts the
        // interpreter: the child's failure must come back as a failure.
        {"too long for the system", u"true " + std::u16string(200000, u'x'),
         Status::InvalidParameter},
    };
    for (const auto& c : cases) {
        ProcessInfo info;
        info.processId = -5;
        EXPECT_EQ(
            CreateProcess(c.command, nullptr, nullptr, false, NormalPriorityClass, kHidden, info),
            c.expected)
            << c.name;
        EXPECT_EQ(info.processId, -5) << c.name; // untouched on failure
        EXPECT_EQ(LastError(), Code(c.expected)) << c.name;
    }
}

TEST(ProcessTest, AnInvalidDescriptorStartsNothing) {
    SecurityDescriptor sd{};
    sd.revision = 7;
    SecurityAttributes attributes{12, &sd, 1};
    ProcessInfo info;
    EXPECT_EQ(
        CreateProcess(u"true", &attributes, &attributes, true, NormalPriorityClass, kHidden, info),
        Status::InvalidSecurityDescriptor);
    EXPECT_EQ(info.processId, 0);

    ASSERT_EQ(InitializeSecurityDescriptor(sd, SecurityDescriptorRevision), Status::Success);
    ASSERT_EQ(
        CreateProcess(u"true", &attributes, &attributes, true, NormalPriorityClass, kHidden, info),
        Status::Success);
    int status = -1;
    EXPECT_EQ(WaitForProcess(info, 5000, status), Status::Success);
}

// Makes this process a session leader with a terminal of its own, so the
// comparison of shown and hidden children means something. Not possible
// when the test runs as a process group leader (started from a shell).
bool GiveSelfControllingTerminal() {
    static int master = -1;
    if (master >= 0) {
        return true;
    }
    if (setsid() < 0) {
        return ReadProcStat(getpid()).ttyNr != 0;
    }
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        return false;
    }
    const int slave = open(ptsname(master), O_RDWR); // becomes the controlling terminal
    return slave >= 0 && ReadProcStat(getpid()).ttyNr != 0;
}

TEST(ProcessTest, AHiddenProcessHasNoTerminal) {
    const bool haveTerminal = GiveSelfControllingTerminal();
    const ProcStat self = ReadProcStat(getpid());

    Started hidden;
    ASSERT_EQ(Start("exec sleep 5", hidden, NormalPriorityClass, kHidden), Status::Success);
    const ProcStat h = ReadProcStat(hidden.Pid());
    EXPECT_EQ(h.ttyNr, 0);
    EXPECT_EQ(h.session, hidden.Pid()); // a session of its own
    char target[256] = {};
    const std::string fd0 = "/proc/" + std::to_string(hidden.Pid()) + "/fd/0";
    ASSERT_GT(readlink(fd0.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");

    Started shown;
    ASSERT_EQ(Start("exec sleep 5", shown, NormalPriorityClass, kShown), Status::Success);
    const ProcStat s = ReadProcStat(shown.Pid());
    EXPECT_EQ(s.session, self.session);
    if (haveTerminal) {
        EXPECT_NE(s.ttyNr, 0);
        EXPECT_EQ(s.ttyNr, self.ttyNr);
    }
    // Without the show-window flag the show value means nothing: shown.
    Started unflagged;
    ASSERT_EQ(Start("exec sleep 5", unflagged, NormalPriorityClass,
                    StartupInfo{68, 0, ShowHide, nullptr}),
              Status::Success);
    EXPECT_EQ(ReadProcStat(unflagged.Pid()).session, self.session);
}

TEST(ProcessTest, AHiddenProcessHasNoDisplay) {
    TempDir dir;
    setenv("DISPLAY", ":77", 1);
    const std::string out = dir.Path() + "/display";
    EXPECT_EQ(RunToEnd("echo \"${DISPLAY-none}\" > " + out, kHidden), 0);
    EXPECT_EQ(ReadFileText(out), "none\n");
    EXPECT_EQ(RunToEnd("echo \"${DISPLAY-none}\" > " + out, kShown), 0);
    EXPECT_EQ(ReadFileText(out), ":77\n");
    unsetenv("DISPLAY");
}

// The display a process reaches: a hidden one none, a shown one given a
// desktop that desktop's instead of the caller's, a detached one without a
// desktop none of the caller's.
TEST(ProcessTest, AShownProcessGivenADesktopReachesItInsteadOfTheCallersDisplay) {
    TempDir dir;
    setenv("DISPLAY", ":77", 1);
    setenv("XAUTHORITY", "/caller/auth", 1);
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    const InteractiveDesktop desktop{":5", "/srv/desk/auth"};
    const struct {
        const char* name;
        bool shown;
        bool detached;
        const InteractiveDesktop* desktop;
        const char* expected;
    } cases[] = {
        {"hidden with a desktop", false, false, &desktop, "none none none"},
        {"shown with a desktop", true, false, &desktop, ":5 /srv/desk/auth none"},
        {"shown without a desktop", true, false, nullptr, ":77 /caller/auth wayland-9"},
        {"detached hidden with a desktop", false, true, &desktop, "none none none"},
        {"detached shown with a desktop", true, true, &desktop, ":5 /srv/desk/auth none"},
        {"detached shown without a desktop", true, true, nullptr, "none none none"},
    };
    const std::string out = dir.Path() + "/display";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartupInfo startup = c.shown ? kShown : kHidden;
        startup.desktop = c.desktop;
        Started started;
        ASSERT_EQ(
            Start("echo \"${DISPLAY-none} ${XAUTHORITY-none} ${WAYLAND_DISPLAY-none}\" > " + out,
                  started, NormalPriorityClass | (c.detached ? DetachedProcess : 0u), startup),
            Status::Success);
        int status = -1;
        ASSERT_EQ(WaitForProcess(started.info, 10000, status), Status::Success);
        started.info.processId = 0;
        EXPECT_EQ(ReadFileText(out), std::string(c.expected) + "\n");
    }
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");
    unsetenv("WAYLAND_DISPLAY");
}

TEST(ProcessTest, HandlesAreInheritedOnlyWhenAsked) {
    TempDir dir;
    // High numbers, so that the shell's own redirection, which takes the
    // lowest free number, can never land on the probed one.
    const int low = open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 3);
    const int fd = fcntl(low, F_DUPFD, 200); // inheritable: no close-on-exec
    const int cloexec = fcntl(low, F_DUPFD_CLOEXEC, 300);
    close(low);
    ASSERT_GE(fd, 200);
    ASSERT_GE(cloexec, 300);
    const std::string out = dir.Path() + "/fds";
    const std::string probe = "if [ -e /proc/self/fd/" + std::to_string(fd) +
                              " ]; then echo open; else echo closed; fi; if [ -e /proc/self/fd/" +
                              std::to_string(cloexec) + " ]; then echo open; else echo closed; fi";
    EXPECT_EQ(RunToEnd("{ " + probe + "; } > " + out, kHidden, true), 0);
    EXPECT_EQ(ReadFileText(out), "open\nclosed\n");
    EXPECT_EQ(RunToEnd("{ " + probe + "; } > " + out, kHidden, false), 0);
    EXPECT_EQ(ReadFileText(out), "closed\nclosed\n");
    close(fd);
    close(cloexec);
}

// Polls until `done` holds, at most ten seconds.
template <class Predicate> bool WaitUntil(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A detached process holds nothing of its starter even when handles are
// inherited, and its output goes to a pipe the layer empties: far more than
// a pipe holds does not stop it, and the pipe is closed once it has ended.
TEST(ProcessTest, ADetachedProcessHoldsNothingOfItsStarterAndItsOutputIsDrained) {
    const int inheritable = fcntl(STDERR_FILENO, F_DUPFD, 200);
    ASSERT_GE(inheritable, 200);
    const int pipesBefore = OutputDrain::Instance().OpenPipes();
    Started started;
    ASSERT_TRUE(Succeeded(Start("head -c 3000000 /dev/zero; exec sleep 30", started,
                                NormalPriorityClass | DetachedProcess, kShown, true)));
    const std::string fds = "/proc/" + std::to_string(started.Pid()) + "/fd/";
    // Once the output is drained, the shell has become sleep.
    ASSERT_TRUE(WaitUntil([&] {
        return ReadFileText("/proc/" + std::to_string(started.Pid()) + "/comm") == "sleep\n";
    }));
    close(inheritable);
    char target[64] = {};
    ASSERT_GT(readlink((fds + "0").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    EXPECT_NE(access((fds + "1").c_str(), F_OK), -1);
    EXPECT_EQ(access((fds + std::to_string(inheritable)).c_str(), F_OK), -1);
    kill(started.Pid(), SIGKILL);
    int status = 0;
    ASSERT_TRUE(Succeeded(WaitForProcess(started.info, 5000, status)));
    started.info.processId = 0;
    EXPECT_TRUE(WaitUntil([&] { return OutputDrain::Instance().OpenPipes() == pipesBefore; }));
}

// Within a launch scope the settings are read once, at its first task: a
// task of any account gets them beside its own account's variables, and a
// change of the settings shows from the next scope on.
TEST(ProcessTest, ALaunchScopeReadsTheSettingsOnceForTasksOfEveryAccount) {
    TempRoot root("task_env.MAILTO=first");
    ASSERT_TRUE(root.Ok());
    PasswdEntry admin;
    PasswdEntry daemon;
    ASSERT_TRUE(Succeeded(PasswdDatabase::FindUid(0, admin)));
    ASSERT_TRUE(Succeeded(PasswdDatabase::FindUser("daemon", daemon)));
    auto has = [](const std::vector<std::string>& environment, const std::string& variable) {
        return std::find(environment.begin(), environment.end(), variable) != environment.end();
    };
    {
        const LaunchScope scope;
        const std::vector<std::string> first = TaskEnvironment(admin);
        root.AddSetting("task_env.MAILTO=second");
        const std::vector<std::string> second = TaskEnvironment(daemon);
        EXPECT_TRUE(has(first, "MAILTO=first"));
        EXPECT_TRUE(has(first, "USER=root"));
        EXPECT_TRUE(has(first, "HOME=" + admin.home));
        EXPECT_TRUE(has(second, "MAILTO=first"));
        EXPECT_TRUE(has(second, "USER=daemon"));
        EXPECT_TRUE(has(second, "LOGNAME=daemon"));
        EXPECT_TRUE(has(second, "HOME=" + daemon.home));
        EXPECT_FALSE(has(second, "USER=root"));
    }
    EXPECT_TRUE(has(TaskEnvironment(daemon), "MAILTO=second"));
}

// Detached children started from several threads at once, while another
// thread keeps opening descriptors: the drain never closes one that is not
// its own (a pipe still shared by a child between fork and exec once left
// its registration behind, and the drain then closed whatever file took the
// number next).
TEST(ProcessTest, TheDrainClosesOnlyItsOwnPipes) {
    std::atomic<bool> done{false};
    std::atomic<int> lost{0};
    std::thread opener([&] {
        while (!done) {
            std::vector<int> held;
            for (int i = 0; i < 16; ++i) {
                held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
            }
            for (int fd : held) {
                if (fcntl(fd, F_GETFD) < 0 || close(fd) != 0) {
                    ++lost;
                }
            }
        }
    });
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t) {
        starters.emplace_back([] {
            for (int i = 0; i < 60; ++i) {
                Started started;
                if (Succeeded(Start("exit 0", started, NormalPriorityClass | DetachedProcess))) {
                    int status = 0;
                    WaitForProcess(started.info, 10000, status);
                    started.info.processId = 0;
                }
            }
        });
    }
    for (auto& starter : starters) {
        starter.join();
    }
    done = true;
    opener.join();
    EXPECT_EQ(lost, 0);
}

// The kept part of a detached process's output stops at its limit with the
// cut mark and counts the rest; the watcher hears the exit status or the
// signal; ending the group ends what the task started too.
// The caller's environment texts go over a detached task's own, in order
// and as they stand; who the task runs as and its display stay the layer's,
// and SHELL names the program that runs the line.
TEST(ProcessTest, ADetachedProcessTakesTheGivenEnvironmentAndShell) {
    const std::vector<std::u16string> environment = {
        u"PATH=/opt/x:/bin", u"A=one",          u"A=$PATH two", u"LOGNAME=mallory", u"USER=mallory",
        u"DISPLAY=:9",       u"no equals sign", u"1BAD=x",      u"SHELL=/bin/bash",
    };
    StartupInfo startup = kHidden;
    startup.output = std::make_shared<TaskOutput>(4096);
    startup.environment = &environment;
    Started started;
    ASSERT_TRUE(Succeeded(Start("echo \"$PATH|$A|$LOGNAME|$USER|${DISPLAY-none}|$SHELL|"
                                "${BASH_VERSION:+bash}\"",
                                started, NormalPriorityClass | DetachedProcess, startup)));
    std::atomic<int> code{-100};
    ASSERT_TRUE(Succeeded(WatchProcess(started.info, [&](int exitCode, int) { code = exitCode; })));
    ASSERT_TRUE(WaitUntil([&] { return code != -100 && startup.output->Take().closed; }));
    started.info.processId = 0;
    PasswdEntry self;
    ASSERT_TRUE(Succeeded(PasswdDatabase::FindUid(geteuid(), self)));
    EXPECT_EQ(startup.output->Take().kept,
              "/opt/x:/bin|$PATH two|" + self.name + "|" + self.name + "|none|/bin/bash|bash\n");
}

TEST(ProcessTest, ADetachedProcessKeepsTheStartOfItsOutputAndCanBeWatchedAndEnded) {
    struct Case {
        const char* command;
        size_t limit;
        std::string kept;
        uint64_t dropped;
        int exitCode;
    };
    const std::string mark = TaskOutput::CutMark;
    const Case cases[] = {
        {"printf abc; echo err >&2; exit 3", 100, "abcerr\n", 0, 3},
        {"head -c 10 /dev/zero | tr '\\0' x", 4, "xxxx" + mark, 6, 0},
        {"true", 10, "", 0, 0},
    };
    for (const Case& c : cases) {
        StartupInfo startup = kHidden;
        startup.output = std::make_shared<TaskOutput>(c.limit);
        Started started;
        ASSERT_TRUE(
            Succeeded(Start(c.command, started, NormalPriorityClass | DetachedProcess, startup)));
        std::atomic<int> code{-100};
        ASSERT_TRUE(
            Succeeded(WatchProcess(started.info, [&](int exitCode, int) { code = exitCode; })));
        ASSERT_TRUE(WaitUntil([&] { return code != -100 && startup.output->Take().closed; }))
            << c.command;
        started.info.processId = 0;
        const TaskOutput::Snapshot got = startup.output->Take();
        EXPECT_EQ(got.kept, c.kept) << c.command;
        EXPECT_EQ(got.dropped, c.dropped) << c.command;
        EXPECT_EQ(got.cut, c.dropped != 0) << c.command;
        EXPECT_EQ(code, c.exitCode) << c.command;
    }

    for (const bool shown : {false, true}) {
        Started started;
        ASSERT_TRUE(
            Succeeded(Start("sleep 60 & sleep 61; exit 0", started,
                            NormalPriorityClass | DetachedProcess, shown ? kShown : kHidden)));
        std::atomic<int> signal{-1};
        ASSERT_TRUE(Succeeded(WatchProcess(started.info, [&](int, int s) { signal = s; })));
        ASSERT_TRUE(Succeeded(TerminateProcessGroup(started.info, false)));
        ASSERT_TRUE(WaitUntil([&] { return signal != -1; }));
        EXPECT_EQ(signal, SIGTERM);
        // The background sleep went with the group.
        EXPECT_TRUE(WaitUntil([&] { return kill(-started.Pid(), 0) != 0 && errno == ESRCH; }));
        started.info.processId = 0;
    }
}

// A task that leaves a daemon behind in a session of its own (setsid and a
// double fork) is out of its process group, but not out of its control
// group: ending the task ends the daemon too, by request or at once (a
// daemon that ignores the request), and the group's folder goes once it is
// empty.
TEST(ProcessTest, EndingADetachedProcessEndsTheDaemonsItLeftBehind) {
    std::string why;
    if (!testsupport::MachineGivesControlGroups(why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    for (const bool force : {false, true}) {
        const std::string pidFile = dir.Path() + "/daemon" + (force ? "-stubborn" : "");
        const std::string ignore = force ? "trap \"\" TERM; " : "";
        const std::string command =
            "setsid sh -c '" + ignore + "sleep 300 & echo $! > " + pidFile + "' & exec sleep 301";
        Started started;
        ASSERT_TRUE(Succeeded(Start(command, started, NormalPriorityClass | DetachedProcess)));
        ASSERT_TRUE(started.info.group) << ToUtf8(TaskGroupsUnavailable());
        const std::string folder = started.info.group->Path();
        EXPECT_TRUE(ReadFileText(folder + "/cgroup.procs").find(std::to_string(started.Pid())) !=
                    std::string::npos);
        pid_t daemon = 0;
        ASSERT_TRUE(WaitUntil([&] {
            daemon = std::atoi(ReadFileText(pidFile).c_str());
            return daemon > 0;
        }));
        ASSERT_NE(getsid(daemon), getsid(started.Pid()));
        std::atomic<bool> emptied{false};
        ASSERT_TRUE(Succeeded(WatchTaskGroup(started.info, [&] { emptied = true; })));

        ASSERT_TRUE(Succeeded(TerminateProcessGroup(started.info, force)));
        EXPECT_TRUE(WaitUntil([&] { return !testsupport::IsAlive(daemon); }))
            << (force ? "forced" : "asked");
        EXPECT_TRUE(WaitUntil([&] { return emptied.load(); }));
        EXPECT_TRUE(WaitUntil([&] { return access(folder.c_str(), F_OK) != 0; }));
        EXPECT_EQ(TerminateProcessGroup(started.info, true), Status::NotFound);
        int status = 0;
        EXPECT_TRUE(Succeeded(WaitForProcess(started.info, 5000, status)));
        started.info.processId = 0;
        kill(daemon, SIGKILL);
    }
}

TEST(ProcessTest, TheChildStartsWithPlainSignalHandling) {
    // A service blocks and ignores signals for its own reasons; its tasks
    // must still be stoppable.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    const auto oldPipe = signal(SIGPIPE, SIG_IGN);
    Started started;
    const Status s = Start("exec sleep 5", started);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    signal(SIGPIPE, oldPipe);
    ASSERT_EQ(s, Status::Success);
    EXPECT_EQ(ReadProcStatus(started.Pid(), "SigBlk"), "0000000000000000");
    EXPECT_EQ(ReadProcStatus(started.Pid(), "SigIgn"), "0000000000000000");
}

TEST(ProcessTest, ManyChildrenAtOnce) {
    // Several threads start and wait at the same time, as the service's
    // timer and the tests' own threads may.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 10; ++i) {
                if (RunToEnd("exit " + std::to_string(t * 10 + i)) == t * 10 + i) {
                    ++good;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), 40);
}

} // namespace
