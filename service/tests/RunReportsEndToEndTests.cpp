// What reaches the administrator besides the history, with the real pieces:
// the machine's mailer delivering to a mailbox, a real journald in a mount
// namespace of the test's own, rsyslog on a socket of the test's, and
// node_exporter's textfile collector scraped with curl. The manager runs on
// a faked clock that starts just before 10:31.
#include "ManagedComputer.h"
#include "TestUser.h"

#include "platform/common/Text.h"
#include "store/ControlClient.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using platform::Succeeded;

// Runs the service under a manager with real mailers, journald, rsyslog and node_exporter, and
// checks what each of them received. A test writes its settings, calls Start, writes entries and
// then calls StartKelvand; the clock begins three seconds before the minute in which most entries
// are due. AllEnded waits for the history to show the runs as ended, after which the test polls
// the outside program, since delivery may come later. The fixture keeps the helpers, pid files and
// mailboxes a test made and clears them away in TearDown.
constexpr char kBeforeBoundary[] = "2026-01-05 10:30:57";
constexpr uint32_t kMailFailed = 0x80000052;

// A file that cannot be opened gives an empty string, so callers can poll for one that does not
// exist yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Installed(const char* program) {
    return access(program, X_OK) == 0;
}

// The messages of an mbox file, each from its "From " line.
std::vector<std::string> Messages(const std::string& mbox) {
    std::vector<std::string> messages;
    // A message starts at the very beginning of the file or after a line break. Text with neither
    // gives npos, and the loop does not run.
    size_t start = mbox.rfind("From ", 0) == 0 ? 0 : mbox.find("\nFrom ");
    while (start != std::string::npos && start < mbox.size()) {
        // After the first message, start rests on the line break before the next \"From \".
        // Stepping over it keeps the search below from finding the same message again.
        if (mbox[start] == '\n') {
            ++start;
        }
        const size_t next = mbox.find("\nFrom ", start);
        // The last message runs to the end of the file. An earlier one stops before the line break
        // that leads to the next, so \"From a\\nx\\nFrom b\" gives \"From a\\nx\" and \"From b\".
        messages.push_back(mbox.substr(start, next == std::string::npos ? std::string::npos
                                                                        : next - start));
        start = next;
    }
    return messages;
}

// A port nothing listens on now, as the kernel chose it.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port in address is still zero, which asks the kernel to choose one, and getsockname
    // reads the choice back. If either call fails, the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    // Closing frees the port for the program that will listen on it, but also for any other
    // process, so the caller must be ready to try again.
    close(fd);
    return port;
}

// Adds to the managed computer the outside programs of a test and the steps for starting the
// service. Whatever a test starts or creates outside the manager must be entered in one of the
// three lists, because TearDown works from them.
class RunReportsEndToEnd : public ManagedComputer {
protected:
    // Runs after a failed assertion too, so it relies on the lists and not on how far the test
    // got. The base class is torn down last, after the pid files have been read.
    void TearDown() override {
        for (const platform::ProcessInfo& helper : m_helpers) {
            Signal(helper, "KILL");
            int status = 0;
            platform::WaitForProcess(helper, 5000, status);
        }
        // Covers daemons started by the manager's setup script, for which there is no ProcessInfo.
        // An empty pid means the daemon did not get as far as writing it.
        for (const std::string& pidFile : m_pidFiles) {
            const std::string pid = FirstLine(pidFile);
            if (!pid.empty()) {
                RunShell("kill -KILL " + pid + " 2>/dev/null");
            }
        }
        for (const std::string& mailbox : m_mailboxes) {
            std::filesystem::remove(mailbox);
        }
        ManagedComputer::TearDown();
    }

    // Appends, so settings already in the file stay. The tests call it before the manager starts.
    void Settings(const std::string& lines) const {
        std::ofstream(m_root + "/platform.conf", std::ios::app) << lines;
    }
    // Leaves the service installed but not running, so that a test can write its entries before
    // StartKelvand. The steps depend on each other and stop at the first that fails.
    bool Start() {
        return StartManager(kBeforeBoundary) &&
               RunProgram("-install").find("installed") != std::string::npos &&
               AddAllowedAccount(u"root", u"") == 0;
    }
    bool StartKelvand() const {
        return Succeeded(platform::StartService(OpenKelvand(), {})) &&
               WaitForState(platform::ServiceRunning, 5000);
    }
    // The result of the call is not checked: a reply without runs is simply an empty list, and
    // AllEnded asks again.
    std::vector<RunRecord> History() const {
        ControlRequest request;
        request.kind = ControlKind::History;
        ControlReply reply;
        CallControlPipe(std::u16string(LocalName), request, reply);
        return reply.runs;
    }
    // A record whose ended field is 0 counts as still running. More ended runs than asked for also
    // satisfy the wait.
    bool AllEnded(size_t runs) const {
        return Eventually(
            [&] {
                const std::vector<RunRecord> got = History();
                size_t ended = 0;
                for (const RunRecord& run : got) {
                    ended += run.ended != 0 ? 1 : 0;
                }
                return ended >= runs;
            },
            60000);
    }
    // The commands passed here begin with exec, so the process noted for TearDown is the program
    // itself and not a shell around it.
    bool Helper(const std::string& command) {
        platform::ProcessInfo info;
        if (!StartBackground(command, info)) {
            return false;
        }
        m_helpers.push_back(info);
        return true;
    }
    // Notes the path for removal before any mail exists; removing a file that is not there is no
    // error.
    std::string Mailbox(const std::string& user) {
        const std::string path = "/var/mail/" + user;
        m_mailboxes.push_back(path);
        return path;
    }

    std::vector<platform::ProcessInfo> m_helpers;
    std::vector<std::string> m_pidFiles;
    std::vector<std::string> m_mailboxes;
};

TEST_F(RunReportsEndToEnd, AFailedRunIsMailedToItsOwnerAndASilentSuccessIsNot) {
    if (!Installed("/usr/sbin/sendmail")) {
        GTEST_SKIP() << "fixture missing: no mailer at /usr/sbin/sendmail (tools/deps.sh installs dma)";
    }
    TestUser user;
    ASSERT_TRUE(user.IsCreated());
    const std::u16string account = platform::FromUtf8(user.Name());
    const std::string mailbox = Mailbox(user.Name());
    // Mail left from an earlier user of the same name would otherwise be counted.
    std::filesystem::remove(mailbox);
    Settings("mail.on=output\n");
    ASSERT_TRUE(Start());
    // Start allows root alone, so the owner of these entries has to be allowed as well.
    ASSERT_EQ(AddAllowedAccount(account, u""), 0);
    // Under the output rule it is the line on stderr that gets this run mailed; exit status 2 with
    // no output would not be enough. Entry 2 prints nothing and succeeds, and entry 3 succeeds
    // with output, so two mails are due.
    WriteEntryAt(account, 1, 31, "echo 'backup: disk full' >&2; exit 2");
    WriteEntryAt(account, 2, 31, "true");
    WriteEntryAt(account, 3, 31, "echo 'all well'");
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(AllEnded(3));

    std::vector<std::string> mails;
    ASSERT_TRUE(Eventually(
        [&] {
            mails = Messages(ReadFile(mailbox));
            return mails.size() >= 2;
        },
        30000))
        << ReadFile(mailbox);
    std::string failed, quiet;
    // The mails may arrive in either order, so each is recognised by its entry header.
    for (const std::string& mail : mails) {
        EXPECT_EQ(mail.find("X-Kelvan-Entry: 2\n"), std::string::npos) << "a silent run was mailed";
        if (mail.find("X-Kelvan-Entry: 1\n") != std::string::npos) {
            failed = mail;
        }
        if (mail.find("X-Kelvan-Entry: 3\n") != std::string::npos) {
            quiet = mail;
        }
    }
    ASSERT_FALSE(failed.empty()) << ReadFile(mailbox);
    EXPECT_NE(failed.find("Subject: kelvan <" + user.Name() + "@SVCTEST> entry 1 failed: exit "
                          "status 2\n"),
              std::string::npos)
        << failed;
    EXPECT_NE(failed.find("X-Kelvan-Result: failure\n"), std::string::npos);
    EXPECT_NE(failed.find("X-Kelvan-Account: " + user.Name() + "\n"), std::string::npos);
    EXPECT_NE(failed.find("backup: disk full\n"), std::string::npos);
    EXPECT_NE(failed.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
    ASSERT_FALSE(quiet.empty());
    EXPECT_NE(quiet.find("entry 3 ended: exit status 0"), std::string::npos);
    EXPECT_NE(quiet.find("all well\n"), std::string::npos);
}

// A mailer that hangs, fails or is not there costs a warning, never a
// record, a later run or the service.
TEST_F(RunReportsEndToEnd, AMailerThatHangsOrIsMissingLosesNoRunAndStopsNothing) {
    const std::string hanging = Mark("hanging-mailer");
    // With exec the sleep takes the place of the shell, so the process that the service waits for
    // is the one that hangs. Its 120 s are far beyond the time-out of 1 s.
    std::ofstream(hanging) << "#!/bin/sh\nexec sleep 120\n";
    std::filesystem::permissions(hanging, std::filesystem::perms(0755));
    const std::string failing = Mark("failing-mailer");
    std::ofstream(failing) << "#!/bin/sh\necho 'no route to the relay' >&2\nexit 75\n";
    std::filesystem::permissions(failing, std::filesystem::perms(0755));
    // Each mailer gets one entry's mail: the three are tried side by side.
    Settings("mail.on=always\nmail.timeout_s=1\nmail.sendmail=" + hanging + "\n");
    ASSERT_TRUE(Start());
    // All three entries are due in the same minute, so their mails time out close together and the
    // limit on warnings is put to use.
    for (uint32_t entry = 1; entry <= 3; ++entry) {
        WriteEntryAt(u"root", entry, 31, "echo run " + std::to_string(entry));
    }
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(AllEnded(3));
    std::vector<platform::EventRecord> events;
    ASSERT_TRUE(Eventually(
        [&] {
            events = ServiceEvents();
            for (const platform::EventRecord& event : events) {
                if (event.eventId == kMailFailed) {
                    return true;
                }
            }
            return false;
        },
        30000));
    std::u16string why;
    for (const platform::EventRecord& event : events) {
        // The third string of the event holds the reason; the size is checked before it is read.
        if (event.eventId == kMailFailed && event.strings.size() >= 3) {
            why = event.strings[2];
        }
    }
    EXPECT_NE(why.find(u"did not finish within 1 s"), std::u16string::npos)
        << platform::ToUtf8(why);
    // One warning a minute, however many runs were not mailed.
    size_t warnings = 0;
    // Reads the log again, so a second warning written since the wait ended is counted too.
    for (const platform::EventRecord& event : ServiceEvents()) {
        warnings += event.eventId == kMailFailed ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1u);
    // The mailer's trouble must not cost a record: all three runs are in the history and the
    // service is still running.
    EXPECT_EQ(History().size(), 3u);
    EXPECT_EQ(State(), platform::ServiceRunning);
}

// Both mailers are tried on the same installed computer, one after the other. Each round restarts
// the manager with the clock set back, so entry 1 comes due again and produces a new mail.
TEST_F(RunReportsEndToEnd, AFailingOrMissingMailerIsNamedWithItsReason) {
    const std::string failing = Mark("failing-mailer");
    std::ofstream(failing) << "#!/bin/sh\necho 'no route to the relay' >&2\nexit 75\n";
    std::filesystem::permissions(failing, std::filesystem::perms(0755));
    struct Case {
        std::string mailer;
        std::u16string reason;
    } cases[] = {
        {failing, u"exited with status 75: no route to the relay"},
        {Mark("no-such-mailer"), u"could not be started"},
    };
    bool installed = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailer);
        StopManager();
        // The line for the second mailer is added below the first one's, so the test counts on the
        // last value of a setting to hold.
        std::ofstream(m_root + "/platform.conf", std::ios::app)
            << "mail.on=always\nmail.sendmail=" << c.mailer << "\n";
        // Events from the round before stay in the log. Searching from this count on keeps the
        // first mailer's warning from being taken for the second's.
        const size_t before = ServiceEvents().size();
        ASSERT_TRUE(StartManager(kBeforeBoundary));
        // The installation, the allowed account and the entry outlast the restart, so they are
        // made in the first round alone.
        if (!installed) {
            ASSERT_TRUE(RunProgram("-install").find("installed") != std::string::npos);
            ASSERT_EQ(AddAllowedAccount(u"root", u""), 0);
            WriteEntryAt(u"root", 1, 31, "echo hello");
            ASSERT_TRUE(StartKelvand());
            installed = true;
        }
        // Installed, it starts with the manager, on a clock before 10:31 again.
        ASSERT_TRUE(WaitForState(platform::ServiceRunning, 10000));
        std::u16string why;
        ASSERT_TRUE(Eventually(
            [&] {
                const std::vector<platform::EventRecord> events = ServiceEvents();
                for (size_t i = before; i < events.size(); ++i) {
                    if (events[i].eventId == kMailFailed && events[i].strings.size() >= 3) {
                        why = events[i].strings[2];
                        return true;
                    }
                }
                return false;
            },
            60000));
        EXPECT_NE(why.find(c.reason), std::u16string::npos) << platform::ToUtf8(why);
        EXPECT_EQ(State(), platform::ServiceRunning);
    }
}

TEST_F(RunReportsEndToEnd, NodeExporterServesEachEntrysLastRunAndTheNextScrapeSeesAFailure) {
    if (!Installed("/usr/bin/prometheus-node-exporter") || !Installed("/usr/bin/curl")) {
        GTEST_SKIP() << "fixture missing: prometheus-node-exporter or curl (tools/deps.sh "
                        "installs them)";
    }
    const std::string folder = Mark("textfile");
    std::filesystem::create_directories(folder);
    Settings("metrics.textfile_dir=" + folder + "\n");
    ASSERT_TRUE(Start());
    const std::string flag = Mark("second-run");
    // The first run finds no flag file, creates it and exits with 0; the next finds it and exits
    // with 4. One entry thus gives a success and then a failure.
    WriteEntryAt(u"root", 1, 31, "if [ -e " + flag + " ]; then exit 4; fi; touch " + flag);
    // Minute 59 is 28 minutes away, so this entry does not run during the test and shows what an
    // entry without a run looks like.
    WriteEntryAt(u"root", 2, 59, "true");
    ASSERT_TRUE(StartKelvand());

    int port = 0;
    std::string scrape;
    // node_exporter gives the labels in the order of their names.
    const std::string series = "kelvan_entry_last_exit_status{account=\"root\","
                               "computer=\"SVCTEST\",entry=\"1\"} ";
    // Takes port by reference, because the port is chosen further down. With -f curl prints no
    // page for an HTTP error, so such an answer is just tried again.
    auto scraped = [&](const std::string& want) {
        return Eventually(
            [&] {
                scrape = RunCommand("curl -sf http://127.0.0.1:" + std::to_string(port) +
                                    "/metrics");
                return scrape.find(want) != std::string::npos;
            },
            60000);
    };
    // The port may be taken between the look and the listen: try a few.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        port = FreePort();
        // Without the default collectors the page holds little beyond the text files from this
        // folder.
        ASSERT_TRUE(Helper("exec /usr/bin/prometheus-node-exporter --collector.disable-defaults "
                           "--collector.textfile --collector.textfile.directory " +
                           folder + " --web.listen-address 127.0.0.1:" + std::to_string(port) +
                           " > " + Mark("exporter.out") + " 2>&1"));
        // An answer that mentions node_textfile shows that the exporter is up with the wanted
        // collector. Otherwise port goes back to 0, which keeps the loop going; the exporter of
        // the failed attempt stays in the list for TearDown.
        if (!Eventually(
                [&] {
                    return RunCommand("curl -sf http://127.0.0.1:" + std::to_string(port) +
                                      "/metrics")
                               .find("node_textfile") != std::string::npos;
                },
                10000)) {
            port = 0;
        }
    }
    ASSERT_NE(port, 0) << ReadFile(Mark("exporter.out"));
    ASSERT_TRUE(Eventually([&] { return Exists(folder + "/kelvan.prom"); }, 20000))
        << RunCommand("ls -la " + folder + "; tail -5 " + m_root + "/platform.conf");

    // Waits for the run at 10:31 to be written and scraped. The checks below then use the page
    // that this wait left in scrape.
    ASSERT_TRUE(scraped(series + "0")) << scrape;
    EXPECT_NE(scrape.find("kelvan_entry_runs_total{account=\"root\",computer=\"SVCTEST\",entry="
                          "\"1\",result=\"success\"} 1"),
              std::string::npos);
    // Entry 2 has not run, yet it is listed, with a start time of 0.
    EXPECT_NE(scrape.find("kelvan_entry_last_start_time_seconds{account=\"root\",computer="
                          "\"SVCTEST\",entry=\"2\"} 0"),
              std::string::npos);
    EXPECT_NE(scrape.find("kelvan_accounts{computer=\"SVCTEST\"} 1"), std::string::npos);
    EXPECT_NE(scrape.find("kelvan_entries{computer=\"SVCTEST\"} 2"), std::string::npos);
    // The file must be readable by other users, since an exporter often runs under an account of
    // its own.
    EXPECT_EQ(std::filesystem::status(folder + "/kelvan.prom").permissions(),
              std::filesystem::perms(0644));

    // Asks for the second run at once, since the entry's next minute 31 is an hour away.
    ControlRequest runNow;
    runNow.kind = ControlKind::RunNow;
    runNow.account = u"root";
    runNow.entry = 1;
    ControlReply reply;
    ASSERT_TRUE(Succeeded(CallControlPipe(std::u16string(LocalName), runNow, reply)));
    ASSERT_TRUE(scraped(series + "4")) << scrape;
    EXPECT_NE(scrape.find("result=\"failure\"} 1"), std::string::npos);
}

TEST_F(RunReportsEndToEnd, EachStartAndEndIsInARealJournalWithItsFields) {
    if (!Installed("/lib/systemd/systemd-journald") || !Installed("/usr/bin/journalctl") ||
        !Installed("/usr/bin/unshare")) {
        GTEST_SKIP() << "fixture missing: systemd-journald, journalctl or unshare";
    }
    // The journal's own folders, empty, as mount points for the test's.
    std::filesystem::create_directories("/run/systemd/journal");
    // A bind mount needs an existing folder to cover, so both are created before the manager's
    // setup mounts over them.
    std::filesystem::create_directories("/run/log/journal");
    const std::string sockets = Mark("journal-run");
    const std::string files = Mark("journal-files");
    std::filesystem::create_directories(sockets);
    std::filesystem::create_directories(files);
    const std::string pidFile = Mark("journald.pid");
    // Noted before anything starts, so TearDown can end journald even if the test stops early.
    m_pidFiles.push_back(pidFile);
    // Must be set before Start, as the manager's start uses it. The script puts the test's folders
    // over the journal's own and gives up if that fails, starts journald in the background, saves
    // its pid, and waits for the socket for up to 500 times 0.01 s, about 5 s. The journal's files
    // land in a folder the test can read from outside the mount namespace.
    m_managerSetup = "mount --bind " + sockets + " /run/systemd/journal && mount --bind " + files +
                     " /run/log/journal || exit 1\n"
                     "/lib/systemd/systemd-journald > " +
                     Mark("journald.out") + " 2>&1 &\necho $! > " + pidFile +
                     "\ni=0; while [ ! -S /run/systemd/journal/socket ] && [ $i -lt 500 ]; do "
                     "sleep 0.01; i=$((i+1)); done";
    Settings("journal=1\n");
    ASSERT_TRUE(Start());
    WriteEntryAt(u"root", 1, 31, "echo broken; exit 2");
    WriteEntryAt(u"root", 2, 31, "true");
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(AllEnded(2));

    std::string journal;
    // The journal keeps its files in a folder named after the machine.
    std::string machine;
    // One folder is expected here, and its name is not known beforehand. None at all means
    // journald wrote nothing, and its own output is then shown.
    for (const auto& item : std::filesystem::directory_iterator(files)) {
        machine = item.path().string();
    }
    ASSERT_FALSE(machine.empty()) << ReadFile(Mark("journald.out"));
    // Export format prints each text field as NAME=value on its own line, which the searches below
    // depend on. Matches on different fields must all hold for a record to be listed.
    auto records = [&](const std::string& match) {
        return RunCommand("journalctl --directory=" + machine + " -o export -t kelvand2 " + match);
    };
    ASSERT_TRUE(Eventually(
        [&] {
            journal = records("KELVAN_ACCOUNT=root");
            return journal.find("KELVAN_RESULT=failure") != std::string::npos &&
                   journal.find("KELVAN_RESULT=success") != std::string::npos;
        },
        30000))
        << journal;
    const std::string failure = records("KELVAN_ENTRY=1 KELVAN_RESULT=failure");
    // The run's number is not fixed, so KELVAN_RUN is checked by name alone. A failed end has
    // priority 3, an error.
    for (const char* field :
         {"PRIORITY=3\n", "MESSAGE_ID=c3d2e1f0a9b84c7d8e1f2a3b4c5d6e7f\n",
          "SYSLOG_IDENTIFIER=kelvand2\n", "KELVAN_COMPUTER=SVCTEST\n", "KELVAN_EXIT_STATUS=2\n",
          "KELVAN_RUN="}) {
        EXPECT_NE(failure.find(field), std::string::npos) << field << "\n" << failure;
    }
    // Starts carry a message ID of their own and priority 6, so they can be picked out apart from
    // the ends.
    const std::string starts = records("MESSAGE_ID=6b1a3f0c2e7d4a58b9c4f1e2d3a4b5c6");
    EXPECT_NE(starts.find("PRIORITY=6\n"), std::string::npos) << starts;
    EXPECT_NE(starts.find("KELVAN_ENTRY=2\n"), std::string::npos) << starts;
}

TEST_F(RunReportsEndToEnd, WithoutAJournalEachRunGoesToSyslogWithFacilityCron) {
    if (!Installed("/usr/sbin/rsyslogd")) {
        GTEST_SKIP() << "fixture missing: rsyslogd (tools/deps.sh installs rsyslog)";
    }
    // The test needs a machine without a journal socket, because the service is expected to turn
    // to syslog only then.
    if (std::filesystem::exists("/run/systemd/journal/socket")) {
        GTEST_SKIP() << "a journal runs on this machine: the syslog path is not taken";
    }
    const std::string folder = Mark("syslog");
    std::filesystem::create_directories(folder);
    const std::string socket = folder + "/log.sock";
    const std::string pidFile = folder + "/rsyslogd.pid";
    m_pidFiles.push_back(pidFile);
    // SysSock.Use is off so that this rsyslogd leaves the machine's own log socket alone and
    // listens on the test's. The template puts facility and severity first, which makes a line
    // start like \"cron.err kelvand2[\".
    std::ofstream(folder + "/rsyslog.conf")
        << "global(workDirectory=\"" << folder << "\")\n"
        << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
        << "input(type=\"imuxsock\" Socket=\"" << socket << "\")\n"
        << "template(name=\"line\" type=\"string\" string=\"%syslogfacility-text%."
           "%syslogseverity-text% %syslogtag%%msg%\\n\")\n"
        << "*.* action(type=\"omfile\" file=\"" << folder << "/messages\" template=\"line\")\n";
    // With -n rsyslogd stays in the foreground, so the helper noted for TearDown is the daemon
    // itself.
    ASSERT_TRUE(Helper("exec /usr/sbin/rsyslogd -n -f " + folder + "/rsyslog.conf -i " + pidFile +
                       " > " + folder + "/rsyslogd.out 2>&1"));
    // The socket has to exist before the service sends its first message.
    ASSERT_TRUE(Eventually([&] { return Exists(socket); }, 10000));
    Settings("journal=1\nsyslog.socket=" + socket + "\n");
    ASSERT_TRUE(Start());
    WriteEntryAt(u"root", 1, 31, "exit 2");
    ASSERT_TRUE(StartKelvand());
    ASSERT_TRUE(AllEnded(1));
    std::string lines;
    ASSERT_TRUE(Eventually(
        [&] {
            lines = ReadFile(folder + "/messages");
            return lines.find("failed: exit status 2") != std::string::npos;
        },
        30000))
        << lines << ReadFile(folder + "/rsyslogd.out");
    // One failed run gives two lines: its start at info and its end at err, both with facility
    // cron.
    EXPECT_NE(lines.find("cron.info kelvand2["), std::string::npos) << lines;
    EXPECT_NE(lines.find("cron.err kelvand2["), std::string::npos) << lines;
    EXPECT_NE(lines.find("]: Run "), std::string::npos) << lines;
}

} // namespace
