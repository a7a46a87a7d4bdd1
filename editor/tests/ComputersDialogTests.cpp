// View > Computers...: the network map's computers with their services,
// entries and last failures, read one after the other in the background.

#include "EditorFixture.h"

#include "editor/CComputersDialog.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserView.h"
#include "editor/ComputerCommands.h"
#include "editor/Resources.h"
#include "store/EntryRegistry.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

class ComputersDialogTest : public EditorFixture {
protected:
    // The error_code overload of remove_all reports failure through its argument instead of
    // throwing, so a folder that cannot be deleted does not fail the test.
    void TearDown() override {
        for (const std::string& root : m_roots) {
            std::error_code error;
            std::filesystem::remove_all(root, error);
        }
        EditorFixture::TearDown();
    }
    // Appends, so lines already in the map stay. The stream is a temporary that closes at the end
    // of the statement, which puts the text on disk before Map returns. A computer belongs to the
    // last workgroup line above it, so the order of calls matters.
    void Map(const std::string& lines) {
        std::ofstream(m_root + "/netmap", std::ios::app) << lines;
    }

    // Returns false after 30 seconds, so a read that hangs becomes a failed assertion in the
    // caller and not a test that never ends.
    static bool WaitFilled(CComputersDialog& dialog) {
        QElapsedTimer timer;
        timer.start();
        while (dialog.Reading()) {
            if (timer.elapsed() > 30000) {
                return false;
            }
            // qWait keeps processing events while it waits. A plain sleep would block this
            // thread's event loop, and results delivered through it could not arrive.
            QTest::qWait(20);
        }
        return true;
    }
    // Joins the cells of each row in column order, so a whole list compares in one assertion. An
    // empty last cell still leaves its separator, as in "WEB1 | WEB | RUNNING | 4 | ".
    static std::vector<std::string> Rows(QTreeWidget* list) {
        std::vector<std::string> rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c) {
                cells << list->topLevelItem(i)->text(c);
            }
            rows.push_back(cells.join(QStringLiteral(" | ")).toStdString());
        }
        return rows;
    }

    std::vector<std::string> m_roots;
};

TEST_F(ComputersDialogTest, ListsTheMapsComputersOneByOneAndByGroup) {
    Map("workgroup WEB\ncomputer WEB1 local /nonexistent-a\ncomputer WEB2 local /nonexistent-b\n"
        "workgroup DB\ncomputer DB1 local /nonexistent-c\n");
    // Guards the counters and the list of names, which the dialog's background reads change.
    std::mutex lock;
    int running = 0;
    int mostAtOnce = 0;
    std::vector<std::u16string> asked;
    CComputersDialog dialog(nullptr, [&](const std::u16string& computer) {
        {
            // The lock is dropped at the end of this block while the computer still counts as
            // running. An overlapping read could then enter and raise mostAtOnce to 2. Holding the
            // lock through the whole callback would force the reads into a line and hide that.
            std::lock_guard<std::mutex> guard(lock);
            asked.push_back(computer);
            mostAtOnce = std::max(mostAtOnce, ++running);
        }
        CComputersDialog::Status status;
        status.service =
            computer == u"WEB2" ? QStringLiteral("STOPPED") : QStringLiteral("RUNNING");
        // The length of the name serves as the entry count, 4 for WEB1 and 3 for DB1, so the rows
        // show that each status came from a callback for that computer.
        status.entries = QString::number(computer.size());
        status.lastFailure =
            computer == u"DB1" ? QStringLiteral("entry 3 of alice: exit status 1") : QString();
        std::lock_guard<std::mutex> guard(lock);
        --running;
        return status;
    });
    dialog.Refresh();
    ASSERT_TRUE(WaitFilled(dialog));
    EXPECT_EQ(Rows(dialog.List()), (std::vector<std::string>{
                                       "WEB1 | WEB | RUNNING | 4 | ",
                                       "WEB2 | WEB | STOPPED | 4 | ",
                                       "DB1 | DB | RUNNING | 3 | entry 3 of alice: exit status 1",
                                   }));
    EXPECT_EQ(mostAtOnce, 1) << "one computer at a time";
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"WEB1", u"WEB2", u"DB1"}));

    // One group: only its computers.
    const int db = dialog.Group()->findText(QStringLiteral("DB"));
    // findText gives -1 for a missing text. Index 0 is refused too, so at least one other choice
    // must stand before DB.
    ASSERT_GT(db, 0);
    dialog.Group()->setCurrentIndex(db);
    dialog.Refresh();
    ASSERT_TRUE(WaitFilled(dialog));
    EXPECT_EQ(
        Rows(dialog.List()),
        (std::vector<std::string>{"DB1 | DB | RUNNING | 3 | entry 3 of alice: exit status 1"}));

    // F5 reads them again.
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // Forgets the earlier reads, so the list holds just what F5 asks for. The DB group is still
    // selected, hence the single name.
    asked.clear();
    QTest::keyClick(&dialog, Qt::Key_F5);
    ASSERT_TRUE(WaitFilled(dialog));
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"DB1"}));
}

// The real reads, on a second computer of this machine and on one that
// cannot be reached; a double click opens a computer in the main window.
TEST_F(ComputersDialogTest, ReadsRealComputersAndOpensOneByDoubleClick) {
    std::string second;
    MakeSecondRoot(u"SECOND", second);
    m_roots.push_back(second);
    Map("workgroup LAB\ncomputer SECOND local " + second + "\n");
    // Comes after the LAB lines on purpose: the appended computer falls into that group, as the
    // second row expects.
    MapUnreachableComputer("GONE");
    WriteServiceKeys(u"SECOND");
    SetAccounts({u"alice"});
    // Bit masks with the lowest bit first: day 1, all seven weekdays, hour 0, minute 0 and
    // January.
    const uint8_t dom[4] = {1, 0, 0, 0}, dow[1] = {0x7F}, hour[3] = {1, 0, 0},
                  minute[8] = {1, 0, 0, 0, 0, 0, 0, 0}, month[2] = {1, 0};
    for (uint32_t number : {1u, 2u}) {
        ASSERT_EQ(WriteEntry(u"alice", number, u"/bin/true", dom, dow, hour, minute, month, 1,
                             u"SECOND", 0, u"NONE", u"NONE", u"", 0, 2, 0),
                  0);
    }
    StartEditor();
    ASSERT_TRUE(Run(CmdComputers));
    CComputersDialog* dialog = View().Computers().Computers();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_TRUE(WaitFilled(*dialog));
    const std::vector<std::string> rows = Rows(dialog->List());
    ASSERT_EQ(rows.size(), 2u);
    // No manager runs there: its state cannot be read, its registry can.
    EXPECT_EQ(rows[0], "SECOND | LAB | UNAVAILABLE | 2 | ");
    // rfind from position 0 can match only at the start, so this is a prefix test. The last cell,
    // the failure text, is left open and printed if the test fails.
    EXPECT_EQ(rows[1].rfind("GONE | LAB | UNAVAILABLE | - | ", 0), 0u) << rows[1];

    QTreeWidgetItem* item = dialog->List()->topLevelItem(0);
    // Emits the list's signal directly, so no mouse position is needed. The document is checked on
    // the next line, so the computer must be open by the time the emit returns.
    emit dialog->List()->itemDoubleClicked(item, 0);
    EXPECT_EQ(Doc().ComputerName(), u"SECOND");
    EXPECT_TRUE(View().StatusLine()->text().startsWith(QStringLiteral("SECOND")));
}

} // namespace
