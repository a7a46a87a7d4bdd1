// The installation medium as the build makes it: its setup program run as a
// process, then the installed service and editor at work.

#include "SetupFixture.h"

#include "setup/toolkit/DesktopMenu.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class MediumTest : public SetupFixture {
protected:
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLATFORM_ROOT"), QString::fromStdString(m_root));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KV_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        return env;
    }

    // Runs a program to its end; its exit code, -1 when it did not end.
    int Run(const QString& program, const QStringList& arguments, QString* output = nullptr,
            const QProcessEnvironment* env = nullptr) {
        QProcess process;
        process.setProcessEnvironment(env != nullptr ? *env : Environment());
        process.setWorkingDirectory(QString::fromStdString(m_medium));
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(5000);
            return -1;
        }
        if (output != nullptr) {
            *output = QString::fromUtf8(process.readAll());
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The program of a menu entry's Exec line (quoted, as setup writes it).
    static QString ExecProgram(const std::string& entry) {
        const size_t exec = entry.find("\nExec=\"");
        if (exec == std::string::npos) {
            return {};
        }
        const size_t start = exec + 7;
        return QString::fromStdString(entry.substr(start, entry.find('"', start) - start));
    }
};

TEST_F(MediumTest, TheMediumInstallsAServiceThatStartsAndAnEditorThatOpens) {
    StartManager();
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("MSCUISTF_SCRIPT"), QStringLiteral("100:CONTINUE|300:CONTINUE"));
    QString output;
    ASSERT_EQ(Run(QString::fromStdString(m_medium + "/setup"), {}, &output, &env), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Success!!"))) << output.toStdString();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CONTINUE C:\\QUENDEL"}));

    ASSERT_EQ(Run(QStringLiteral(KV_BIN_DIR "/platformctl"),
                  {QStringLiteral("sc"), QStringLiteral("start"), QStringLiteral("kelvand2"),
                   QStringLiteral("--wait")},
                  &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("RUNNING"))) << output.toStdString();

    // The editor as the menu starts it: it gets past its start-up checks
    // (installed service, administrator) and keeps its window open.
    const QString editor = ExecProgram(MenuEntry("kelvedit"));
    ASSERT_EQ(editor.toStdString(), LinuxPath("C:\\QUENDEL\\kelvedit2.exe"));
    QProcess running;
    running.setProcessEnvironment(Environment());
    running.setProcessChannelMode(QProcess::MergedChannels);
    running.start(editor, {});
    ASSERT_TRUE(running.waitForStarted(5000));
    EXPECT_FALSE(running.waitForFinished(2500))
        << "the editor ended: " << running.readAll().toStdString();
    running.kill();
    running.waitForFinished(5000);
}

TEST_F(MediumTest, TheSetupProgramAlwaysExitsWithZero) {
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("MSCUISTF_SCRIPT"), QStringLiteral("100:EXIT|200:EXIT"));
    EXPECT_EQ(Run(QString::fromStdString(m_medium + "/setup"), {}, nullptr, &env), 0);
    env.insert(QStringLiteral("MSCUISTF_SCRIPT"), QStringLiteral("100:CONTINUE"));
    EXPECT_EQ(Run(QString::fromStdString(m_medium + "/setup"), {}, nullptr, &env), 0);
}

} // namespace
