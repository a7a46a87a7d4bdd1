// Setup with its real dialogs, clicked as a person would.

#include "DialogDriver.h"
#include "SetupFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

using DialogTest = SetupFixture;

// Looks through the application's top-level windows for a visible one with this object name, so
// null means closed or merely hidden. The tests use both results: a pointer shows a dialog still
// up beneath another, null shows that setup took its window away.
QWidget* FindWindow(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == name && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

// The steps are queued first and played from the event loop inside RunSetup, in the order given.
// The lambdas hold references to this function's locals, so what they collect can be checked once
// RunSetup has returned.
TEST_F(DialogTest, ClickedThroughItInstallsWithTheProgressShown) {
    StartManager();
    DialogDriver driver;
    QString title;
    QString shownPath;
    driver.When(
        QStringLiteral("Dialog100"),
        [&](QWidget& dialog) {
            title = dialog.parentWidget()->windowTitle();
            dialog.findChild<QPushButton*>(QStringLiteral("CONTINUE"))->click();
        },
        QStringLiteral("CONTINUE"));
    driver.When(
        QStringLiteral("Dialog300"),
        [&](QWidget& dialog) {
            auto* edit = dialog.findChild<QLineEdit*>();
            shownPath = edit->text();
            EXPECT_EQ(edit->cursorPosition(), edit->text().size());
            edit->setText(QStringLiteral("C:\\APPS"));
            dialog.findChild<QPushButton*>(QStringLiteral("CONTINUE"))->click();
        },
        QStringLiteral("CONTINUE"));
    std::vector<int> progress;
    QString copying;
    // No ready button is named, so this step runs once the progress window is visible. The value
    // at that moment is stored by hand, because valueChanged reports later changes but not where
    // the bar began.
    driver.When(QStringLiteral("CopyProgress"), [&](QWidget& window) {
        auto* bar = window.findChild<QProgressBar*>(QStringLiteral("Progress"));
        progress.push_back(bar->value());
        QObject::connect(bar, &QProgressBar::valueChanged,
                         [&progress](int value) { progress.push_back(value); });
        // The label is read anew at each change of the bar, so what remains after the run is the
        // file named at the last change.
        QObject::connect(bar, &QProgressBar::valueChanged, [&copying, &window] {
            copying = window.findChild<QLabel*>(QStringLiteral("CurrentFile"))->text();
        });
    });

    // Setup returns 0 after a failure or an early exit too, so the run is judged by the steps done
    // and by what it left behind.
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(title, QStringLiteral("Quendel Software kelvand Setup"));
    EXPECT_EQ(shownPath, QStringLiteral("C:\\QUENDEL"));
    // The starting value and at least two changes: a bar that jumped straight from start to end
    // would give two values and fail here.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1000);
    EXPECT_EQ(copying, QStringLiteral("C:\\APPS\\readme.wri"));
    EXPECT_TRUE(FileExists("C:\\APPS\\kelvedit2.exe"));
    EXPECT_TRUE(ShowedSuccess());
    // Every window of setup is gone.
    EXPECT_EQ(FindWindow(QStringLiteral("SetupFrame")), nullptr);
    EXPECT_EQ(FindWindow(QStringLiteral("CopyProgress")), nullptr);
}

// HELP opens Dialog900 without ending Dialog100, so the trace has no line for that click and
// begins with the help dialog's own CONTINUE. No manager is started, as the user leaves before
// anything is installed.
TEST_F(DialogTest, HelpShowsOverTheDialogAndReturnsToIt) {
    DialogDriver driver;
    driver.Click(QStringLiteral("Dialog100"), QStringLiteral("HELP"));
    bool welcomeStillShown = false;
    driver.When(
        QStringLiteral("Dialog900"),
        [&](QWidget& help) {
            welcomeStillShown = FindWindow(QStringLiteral("Dialog100")) != nullptr;
            help.findChild<QPushButton*>(QStringLiteral("CONTINUE"))->click();
        },
        QStringLiteral("CONTINUE"));
    driver.Click(QStringLiteral("Dialog100"), QStringLiteral("EXIT"));
    driver.Click(QStringLiteral("Dialog200"), QStringLiteral("EXIT"));
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(welcomeStillShown);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"900 CONTINUE", "100 EXIT", "200 EXIT"}));
}

// Escape in Dialog300 is traced as CANCEL, with the path that stood in its field, and leads back
// to Dialog100. EXIT there brings up Dialog200, and meanwhile the welcome dialog must stay visible
// with its own EXIT disabled.
TEST_F(DialogTest, EscapeCancelsAndTheDialogUnderneathStaysInert) {
    DialogDriver driver;
    driver.Click(QStringLiteral("Dialog100"), QStringLiteral("CONTINUE"));
    driver.When(
        QStringLiteral("Dialog300"),
        [](QWidget& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); },
        QStringLiteral("CONTINUE"));
    bool welcomeInert = false;
    driver.When(
        QStringLiteral("Dialog100"),
        [&](QWidget& dialog) { dialog.findChild<QPushButton*>(QStringLiteral("EXIT"))->click(); },
        QStringLiteral("EXIT"));
    driver.When(
        QStringLiteral("Dialog200"),
        [&](QWidget& quit) {
            QWidget* welcome = FindWindow(QStringLiteral("Dialog100"));
            welcomeInert = welcome != nullptr &&
                           !welcome->findChild<QPushButton*>(QStringLiteral("EXIT"))->isEnabled();
            quit.findChild<QPushButton*>(QStringLiteral("EXIT"))->click();
        },
        QStringLiteral("EXIT"));
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(driver.Done());
    EXPECT_TRUE(welcomeInert);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"100 CONTINUE", "300 CANCEL C:\\QUENDEL",
                                                 "100 EXIT", "200 EXIT"}));
}

// The frame is the dialog's parent. Closing it ends Dialog100 as a CANCEL, but setup does not
// leave quietly as it does after EXIT: Dialog400 still comes up and gives the closed window as the
// reason.
TEST_F(DialogTest, ClosingTheFrameTakesTheFatalPath) {
    DialogDriver driver;
    driver.When(
        QStringLiteral("Dialog100"), [](QWidget& dialog) { dialog.parentWidget()->close(); },
        QStringLiteral("CONTINUE"));
    driver.Click(QStringLiteral("Dialog400"), QStringLiteral("CONTINUE"));
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"100 CANCEL", "400 CONTINUE the Setup window was closed"}));
}

TEST_F(DialogTest, QuittingTheCopyTakesTheFatalPath) {
    StartManager();
    DialogDriver driver;
    driver.Click(QStringLiteral("Dialog100"), QStringLiteral("CONTINUE"));
    driver.Click(QStringLiteral("Dialog300"), QStringLiteral("CONTINUE"));
    driver.Click(QStringLiteral("CopyProgress"), QStringLiteral("EXIT"));
    driver.Click(QStringLiteral("Dialog400"), QStringLiteral("CONTINUE"));
    EXPECT_EQ(RunSetup(), 0);
    EXPECT_TRUE(driver.Done());
    EXPECT_EQ(Trace().back(), "400 CONTINUE copying the files: the copy was quit");
    // Registering the service and making the menu items come after the copy, so a copy that was
    // quit must leave neither.
    EXPECT_FALSE(KeyExists(u"SYSTEM\\CurrentControlSet\\Services\\kelvand2"));
    EXPECT_FALSE(AnyMenuFile());
    EXPECT_FALSE(ShowedSuccess());
    // The file being copied when the user quit is not left half written.
    const std::string system = LinuxPath("C:\\WINNT\\System32");
    std::error_code error;
    // With the error code passed in, a missing directory gives an empty loop and not an exception.
    for (const auto& file : fs::directory_iterator(system, error)) {
        EXPECT_EQ(file.path().filename().string().find(".setup-part"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(system + "/kelvand2.exe"));
}

} // namespace
