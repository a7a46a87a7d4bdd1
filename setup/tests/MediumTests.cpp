// The installation medium as the build makes it: its setup program run as a
// process, then the installed service and editor at work.

#include "SetupFixture.h"

#include "platform/common/Text.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class MediumTest : public SetupFixture {
protected:
    struct Ran {
        int code = -1; // -1 when it did not end in time
        std::string out;
        std::string err;
    };

    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLATFORM_ROOT"), QString::fromStdString(m_root));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KV_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        return env;
    }

    // A run nobody watches, as the README shows it: on no display at all.
    QProcessEnvironment Unattended(const QString& script) const {
        QProcessEnvironment env = Environment();
        env.insert(QStringLiteral("MSCUISTF_SCRIPT"), script);
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            env.remove(QString::fromLatin1(name));
        }
        return env;
    }

    // Runs a program in the medium's folder to its end, or for at most a
    // minute: a run that does not end by then is a hang.
    Ran Run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& env) const {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(m_medium));
        process.start(program, arguments);
        Ran ran;
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
        } else if (process.exitStatus() == QProcess::NormalExit) {
            ran.code = process.exitCode();
        }
        ran.out = process.readAllStandardOutput().toStdString();
        ran.err = process.readAllStandardError().toStdString();
        return ran;
    }

    Ran RunSetupProcess(const QProcessEnvironment& env) const {
        return Run(QString::fromStdString(m_medium + "/setup"), {}, env);
    }

    Ran Ctl(const QStringList& arguments) const {
        return Run(QStringLiteral(KV_BIN_DIR "/platformctl"), arguments, Environment());
    }

    // A menu entry's command, started as the desktop starts it: from its own
    // Exec line, with none of the test's root in its environment.
    void StartItem(const std::string& item, QProcess& process,
                   QProcessEnvironment env = QProcessEnvironment()) const {
        const std::vector<std::string> words = ExecWords(MenuEntry(item));
        ASSERT_FALSE(words.empty()) << MenuEntry(item);
        if (env.isEmpty()) {
            env = Environment();
        }
        env.remove(QStringLiteral("PLATFORM_ROOT"));
        env.remove(QStringLiteral("PAGER"));
        process.setProcessEnvironment(env);
        QStringList arguments;
        for (size_t i = 1; i < words.size(); ++i) {
            arguments << QString::fromStdString(words[i]);
        }
        process.start(QString::fromStdString(words[0]), arguments);
        ASSERT_TRUE(process.waitForStarted(5000)) << words[0];
    }

    // A person clicking the program's windows on the offscreen platform, in
    // turn (see clicker/ClickerPlugin.cpp); each click a line of Clicks().
    QProcessEnvironment Clicked(const QString& clicks) const {
        QProcessEnvironment env = Environment();
        env.remove(QStringLiteral("KV_MESSAGES_TO_STDERR"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(KV_TEST_PLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("kvclicker"));
        env.insert(QStringLiteral("KV_CLICKS"), clicks);
        env.insert(QStringLiteral("KV_CLICKS_LOG"), QString::fromStdString(m_root + "/clicks"));
        return env;
    }

    std::vector<std::string> Clicks() const {
        std::vector<std::string> lines;
        std::ifstream in(m_root + "/clicks");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // The seconds to add to the real clock so that the fake one reads
    // `second` past its minute now: the next minute boundary is then close.
    static long ClockOffsetTo(int second) {
        const long now = static_cast<long>(std::time(nullptr));
        long offset = second - now % 60;
        if (offset <= 0) {
            offset += 60;
        }
        return offset;
    }

    // An entry of root, allowed, due at the next minute of the service's
    // clock that is at least `margin` seconds away, writing the hour and
    // minute it saw into `mark`. Returns that "HH:MM".
    std::string WriteEntryForNextMinute(long clockOffset, int margin, const std::string& mark) {
        const std::time_t due = (std::time(nullptr) + clockOffset + margin + 59) / 60 * 60;
        std::tm local{};
        localtime_r(&due, &local);
        uint8_t dom[4] = {0xFF, 0xFF, 0xFF, 0x7F};
        uint8_t dow[1] = {0x7F};
        uint8_t hour[3] = {0xFF, 0xFF, 0xFF};
        uint8_t minute[8] = {};
        minute[local.tm_min / 8] = static_cast<uint8_t>(1u << (local.tm_min % 8));
        uint8_t month[2] = {0xFF, 0x0F};
        EXPECT_EQ(AddAllowedAccount(u"root", u""), 0);
        const std::u16string command = platform::FromUtf8("date +%H:%M >> '" + mark + "'");
        EXPECT_EQ(WriteEntry(u"root", 1, command, dom, dow, hour, minute, month, 1, u"", 0, u"",
                             u"", u"", 0, 2, 0),
                  0);
        char text[8];
        std::strftime(text, sizeof text, "%H:%M", &local);
        return text;
    }

    // Waits (up to two minutes of real time) for the task's mark.
    std::string WaitForMark(const std::string& mark) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120000) {
            std::ifstream in(mark);
            std::string line;
            if (std::getline(in, line) && !line.empty()) {
                return line;
            }
            QTest::qWait(100);
        }
        return {};
    }
};

TEST_F(MediumTest, UnattendedWithoutADisplayItInstallsAServiceThatRunsAnEntryAtItsMinute) {
    const long offset = ClockOffsetTo(45);
    StartManager(offset);
    const Ran setup = RunSetupProcess(Unattended(QStringLiteral("100:CONTINUE|300:CONTINUE")));
    ASSERT_EQ(setup.code, 0) << setup.err;
    EXPECT_NE(setup.err.find(SuccessText), std::string::npos) << setup.err;
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CONTINUE C:\\QUENDEL"}));
    platform::ServiceConfig config;
    ASSERT_TRUE(Registration(config));

    const std::string mark = m_root + "/ran";
    const std::string minute = WriteEntryForNextMinute(offset, 5, mark);
    const Ran start = Ctl({QStringLiteral("sc"), QStringLiteral("start"),
                           QStringLiteral("kelvand2"), QStringLiteral("--wait")});
    ASSERT_EQ(start.code, 0) << start.out << start.err;
    EXPECT_NE(start.out.find("RUNNING"), std::string::npos) << start.out;
    EXPECT_EQ(WaitForMark(mark), minute);
}

TEST_F(MediumTest, ClickedItInstallsAServiceThatTheEditorStartsAndThatRunsAnEntryAtItsMinute) {
    const long offset = ClockOffsetTo(45);
    StartManager(offset);
    const Ran setup = RunSetupProcess(
        Clicked(QStringLiteral("Dialog100:CONTINUE|Dialog300:CONTINUE:C:\\APPS|QMessageBox:OK")));
    ASSERT_EQ(setup.code, 0) << setup.err;
    // The last click closed the success box.
    EXPECT_EQ(Clicks(), (std::vector<std::string>{"Dialog100 CONTINUE", "Dialog300 CONTINUE",
                                                  "QMessageBox OK"}));
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CONTINUE C:\\APPS"}));
    platform::ServiceConfig config;
    ASSERT_TRUE(Registration(config));

    // As the success box says: the editor from its menu item, which starts
    // the service from its Control menu.
    const std::string mark = m_root + "/ran";
    const std::string minute = WriteEntryForNextMinute(offset, 5, mark);
    QProcess editor;
    StartItem("kelvedit", editor, Clicked(QStringLiteral("*:Start kelvand")));
    EXPECT_EQ(WaitForMark(mark), minute) << editor.readAllStandardError().toStdString();
    EXPECT_EQ(Clicks().back(), "* Start kelvand");
    const Ran query =
        Ctl({QStringLiteral("sc"), QStringLiteral("query"), QStringLiteral("kelvand2")});
    EXPECT_NE(query.out.find("RUNNING"), std::string::npos) << query.out;
    editor.kill();
    editor.waitForFinished(5000);
}

TEST_F(MediumTest, TheMediumInstallsAServiceThatStartsAndAnEditorThatOpens) {
    StartManager();
    const Ran setup = RunSetupProcess(Unattended(QStringLiteral("100:CONTINUE|300:CONTINUE")));
    ASSERT_EQ(setup.code, 0) << setup.err;
    EXPECT_NE(setup.err.find("Success!!"), std::string::npos) << setup.err;
    const Ran start = Ctl({QStringLiteral("sc"), QStringLiteral("start"),
                           QStringLiteral("kelvand2"), QStringLiteral("--wait")});
    ASSERT_EQ(start.code, 0) << start.err;
    EXPECT_NE(start.out.find("RUNNING"), std::string::npos) << start.out;

    // It gets past its start-up checks (installed service, administrator)
    // and keeps its window open; on the default root it would end at once.
    QProcess editor;
    StartItem("kelvedit", editor);
    EXPECT_FALSE(editor.waitForFinished(2500))
        << "the editor ended: " << editor.readAllStandardError().toStdString();
    editor.kill();
    editor.waitForFinished(5000);
}

TEST_F(MediumTest, TheReadMeItemShowsTheDocumentAsText) {
    StartManager();
    ASSERT_EQ(RunSetupProcess(Unattended(QStringLiteral("100:CONTINUE|300:CONTINUE"))).code, 0);
    // Without a terminal, the pager writes the text through.
    QProcess readme;
    StartItem("Read Me First!", readme);
    ASSERT_TRUE(readme.waitForFinished(30000));
    EXPECT_EQ(readme.exitCode(), 0) << readme.readAllStandardError().toStdString();
    EXPECT_EQ(readme.readAllStandardOutput().toStdString(),
              ReadFile(LinuxPath("C:\\QUENDEL\\readme.wri")));
}

TEST_F(MediumTest, TheSetupProgramAlwaysExitsWithZero) {
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("MSCUISTF_SCRIPT"), QStringLiteral("100:EXIT|200:EXIT"));
    EXPECT_EQ(RunSetupProcess(env).code, 0);
    env.insert(QStringLiteral("MSCUISTF_SCRIPT"), QStringLiteral("100:CONTINUE"));
    EXPECT_EQ(RunSetupProcess(env).code, 0);
}

TEST_F(MediumTest, AFailedUnattendedInstallSaysOnStandardErrorWhichStepFailed) {
    struct Case {
        const char* name;
        bool manager;
        bool installedBefore;
        const char* step;
    };
    const Case cases[] = {
        {"a second install", true, true,
         "Failed step: registering the service: the service kelvand2 exists already"},
        {"the manager is down", false, false,
         "Failed step: registering the service: the service control manager cannot be "
         "reached"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.manager) {
            StartManager();
        }
        const QProcessEnvironment env =
            Unattended(QStringLiteral("100:CONTINUE|300:CONTINUE|400:CONTINUE"));
        if (test.installedBefore) {
            ASSERT_EQ(RunSetupProcess(env).code, 0);
        }
        fs::remove(m_root + "/trace");
        const Ran ran = RunSetupProcess(env);
        EXPECT_EQ(ran.code, 0);
        EXPECT_NE(ran.err.find("Setup Failed: Setup could not complete the installation"),
                  std::string::npos)
            << ran.err;
        EXPECT_NE(ran.err.find(test.step), std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find("Success!!"), std::string::npos) << ran.err;
        EXPECT_EQ(Trace().back().rfind("400 CONTINUE registering the service: ", 0), 0u)
            << Trace().back();
        StopManager();
    }
}

TEST_F(MediumTest, AFileThatCannotBeCopiedUnattendedEndsTheRunInsteadOfRetrying) {
    // A real read-only file system as drive E:.
    const std::string drive = m_root + "/readonly";
    fs::create_directories(drive);
    if (std::system(("mount -t tmpfs -o ro,size=1m tmpfs '" + drive + "'").c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a read-only file system here";
    }
    std::ofstream(m_root + "/platform.conf", std::ios::app) << "drive.E=" << drive << "\n";
    struct Case {
        const char* name;
        const char* script;
        bool messagesToStandardError;
    };
    // With and without the variable the README recommends; with the failure
    // dialog answered, and with the script ended before it.
    const Case cases[] = {
        {"messages to standard error", "100:CONTINUE|300:CONTINUE:E:\\QUENDEL|400:CONTINUE", true},
        {"message boxes, script ends early", "100:CONTINUE|300:CONTINUE:E:\\QUENDEL", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QProcessEnvironment env = Unattended(QString::fromUtf8(test.script));
        if (!test.messagesToStandardError) {
            env.remove(QStringLiteral("KV_MESSAGES_TO_STDERR"));
        }
        const Ran ran = RunSetupProcess(env);
        EXPECT_EQ(ran.code, 0) << "did not end: " << ran.err.substr(0, 2000);
        const std::string copyError = "MS-Setup Error: Setup could not copy";
        const size_t first = ran.err.find(copyError);
        EXPECT_NE(first, std::string::npos) << ran.err;
        EXPECT_EQ(ran.err.find(copyError, first + 1), std::string::npos) << "retried";
        EXPECT_NE(ran.err.find("Setup Failed: Setup could not complete"), std::string::npos)
            << ran.err;
        EXPECT_NE(ran.err.find("Failed step: copying C:\\DISK1\\kelvedit2.exe to "
                               "E:\\QUENDEL\\kelvedit2.exe: Read-only file system"),
                  std::string::npos)
            << ran.err;
        EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries"));
    }
    EXPECT_EQ(std::system(("umount '" + drive + "'").c_str()), 0);
}

TEST_F(MediumTest, AUserWhoCannotWriteTheSystemDirectoryIsToldAtTheStart) {
    // The account must reach the medium wherever the build lies: copies of
    // its files, in a root anyone may enter.
    for (const auto& file : fs::directory_iterator(m_medium)) {
        const fs::path target = fs::read_symlink(file.path());
        fs::remove(file.path());
        fs::copy_file(target, file.path());
    }
    fs::permissions(m_root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    QProcessEnvironment env = Unattended(QStringLiteral("100:CONTINUE|300:CONTINUE"));
    const Ran ran = Run(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QStringLiteral("--"),
                         QString::fromStdString(m_medium + "/setup")},
                        env);
    EXPECT_EQ(ran.code, 0) << "did not end: " << ran.err.substr(0, 2000);
    EXPECT_NE(ran.err.find("Setup must be run as root (or by a user who can write the system "
                           "directory and the destination directory)."),
              std::string::npos)
        << ran.err;
    EXPECT_TRUE(Trace().empty());
    EXPECT_FALSE(FileExists("C:\\WINNT\\System32\\kelvand2.exe"));
}

} // namespace
