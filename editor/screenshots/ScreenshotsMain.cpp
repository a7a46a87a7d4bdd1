// kelvedit2-screenshots OUTDIR: builds a small demonstration computer in a
// temporary platform root, opens the editor on it and writes pictures of the
// main window (main-window.png, with a line wider than the tree; under the
// Fusion style, main-window-fusion.png; at scale 2, main-window-scale2.png),
// the entry dialog (entry-dialog.png, its second page entry-dialog-more.png),
// the fleet overview (computers.png), the About box (about-box.png), the
// select-computer dialog with the network of the computer's map
// (select-computer.png) and the error box of an unreachable computer with
// its details shown (error-details.png) into OUTDIR. Runs without a display.

#include "editor/AccountTreeModel.h"
#include "editor/CAboutDlg.h"
#include "editor/CComputersDialog.h"
#include "editor/CEntryDialog.h"
#include "editor/CEntryHistoryDialog.h"
#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CSelectComputerDialog.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/MessageBoxHandler.h"
#include "editor/PlatformNetworkBrowser.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItem>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

const char16_t DemoComputer[] = u"DEMOHOST";

// One entry in the form WriteEntry takes. The arrays are handed over as they are; an initialiser
// shorter than its array leaves the other bytes zero, so a minute of {0x01} is 0x01 followed by
// seven zero bytes.
struct DemoEntry {
    const char16_t* account;
    uint32_t number;
    const char16_t* command;
    uint32_t enabled;
    uint8_t dom[4], dow[1], hour[3], minute[8], month[2];
};

const DemoEntry DemoEntries[] = {
    {u"alice",
     1,
     u"/usr/local/bin/backup --incremental /home",
     1,
     {0xFF, 0xFF, 0xFF, 0x7F},
     {0x3E},
     {0x00, 0x00, 0x04},
     {0x01},
     {0xFF, 0x0F}},
    {u"alice",
     2,
     u"/usr/bin/rsync -a /srv/www mirror:/srv/www",
     0,
     {0x01, 0x00, 0x00, 0x00},
     {0x7F},
     {0x08, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x40},
     {0x49, 0x02}},
    {u"operator",
     1,
     u"/usr/sbin/logrotate /etc/logrotate.conf",
     1,
     {0xFF, 0xFF, 0xFF, 0x7F},
     {0x7F},
     {0x01, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x10},
     {0xFF, 0x0F}},
    {u"alice",
     3,
     u"/usr/local/bin/report-disk-usage --all-filesystems --exclude=/proc --exclude=/sys "
     u"--mail=admins@example.org --subject=\"Weekly disk usage\"",
     1,
     {0xFF, 0xFF, 0xFF, 0x7F},
     {0x02},
     {0x40, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x00, 0x01},
     {0xFF, 0x0F}},
    // "30 4 1,15 * 5" as kelvantab imports it: days 1 and 15, and Fridays
    // on the other days.
    {u"operator",
     2,
     u"/usr/local/bin/invoice-run",
     1,
     {0x01, 0x40, 0x00, 0x00},
     {0x7F},
     {0x10, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x40},
     {0xFF, 0x0F}},
    {u"operator",
     3,
     u"/usr/local/bin/invoice-run",
     1,
     {0xFE, 0xBF, 0xFF, 0x7F},
     {0x20},
     {0x10, 0x00, 0x00},
     {0x00, 0x00, 0x00, 0x40},
     {0xFF, 0x0F}},
    // Every quarter of an hour in office hours on weekdays.
    {u"operator",
     4,
     u"/usr/local/bin/queue-check",
     1,
     {0xFF, 0xFF, 0xFF, 0x7F},
     {0x3E},
     {0x00, 0xFE, 0x03},
     {0x01, 0x80, 0x00, 0x40, 0x00, 0x20, 0x00, 0x00},
     {0xFF, 0x0F}},
    {u"root",
     2,
     u"/usr/sbin/tmpreaper 7d /tmp",
     1,
     {0xFF, 0xFF, 0xFF, 0x7F},
     {0x7F},
     {0x01, 0x00, 0x00},
     {0x01},
     {0xFF, 0x0F}},
    {u"root",
     1,
     u"/usr/bin/updatedb",
     1,
     {0xFF, 0xFF, 0xFF, 0x7F},
     {0x01},
     {0x00, 0x10, 0x00},
     {0x01},
     {0xFF, 0x0F}},
};

// Root::Use comes first, so that the registry calls below work on the temporary root. The keys
// have to exist before accounts and entries are written into them.
bool BuildDemoComputer(const std::string& root) {
    platform::Root::Use(root);
    if (!platform::Succeeded(platform::Root::Initialise(root, DemoComputer))) {
        return false;
    }
    platform::RegistryKey hive, key;
    // The same key variable receives both created keys: only their creation matters here, the
    // handle is not used afterwards.
    if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
        !platform::Succeeded(hive.Create(EntriesKey, StoreKeyClass, key)) ||
        !platform::Succeeded(hive.Create(AllowKey, StoreKeyClass, key)) ||
        EnsurePasswordKeyPair() != 0) {
        return false;
    }
    for (const char16_t* allowed : {u"alice", u"root", u"operator"}) {
        AddAllowedAccount(allowed, DemoComputer);
    }
    for (const DemoEntry& e : DemoEntries) {
        if (WriteEntry(e.account, e.number, e.command, e.dom, e.dow, e.hour, e.minute, e.month,
                       e.enabled, DemoComputer, 0, u"NONE", u"NONE", u"", 0, 2, 0) != 0) {
            return false;
        }
    }
    SetEventLogging(DemoComputer, 1);
    // What the select-computer dialog shows; nothing is connected to.
    std::ofstream(root + "/netmap") << "workgroup ENGINEERING\n"
                                       "computer DEMOHOST\n"
                                       "computer BUILDSRV\n"
                                       "computer TESTLAB\n"
                                       "workgroup OFFICE\n"
                                       "computer FRONTDESK\n"
                                       "computer ACCOUNTS\n"
                                       "computer OLDSERVER local " +
                                           root + "/retired\n";
    return true;
}

// The order matters: the document numbers accounts from 1 as they are listed, and main looks alice
// up by number 3. bob and www-data have no entries and show up as empty accounts.
platform::Status DemoAccounts(const std::u16string&, std::vector<platform::UserInfo10>& users) {
    for (const char16_t* name : {u"root", u"operator", u"alice", u"bob", u"www-data"}) {
        platform::UserInfo10 user;
        user.name = name;
        users.push_back(user);
    }
    return platform::Status::Success;
}

// Written paths go to standard output and failures to standard error, so the output is a plain
// list of the pictures made.
bool SavePixmap(const QPixmap& picture, const QDir& dir, const char* name) {
    QString path = dir.filePath(QString::fromUtf8(name));
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

bool Save(QWidget& widget, const QDir& dir, const char* name) {
    return SavePixmap(widget.grab(), dir, name);
}

// The widget as a screen at scale 2 shows it: every picture at its 2x form.
bool SaveAtScaleTwo(QWidget& widget, const QDir& dir, const char* name) {
    // A widget of 800 by 600 gets 1600 by 1200 pixels. The ratio of 2 makes the painter see 800 by
    // 600 again, so the widget fills the whole picture at double detail.
    QPixmap picture(widget.size() * 2);
    picture.setDevicePixelRatio(2);
    // A new pixmap holds undefined pixels; whatever the widget does not paint would show them.
    picture.fill(Qt::transparent);
    widget.render(&picture);
    return SavePixmap(picture, dir, name);
}

// View > Computers... over the demonstration map, with answers of its own:
// nothing is connected to.
bool SaveComputers(QWidget* parent, const QDir& out) {
    CComputersDialog dialog(parent, [](const std::u16string& computer) {
        CComputersDialog::Status status;
        status.service = QStringLiteral("RUNNING");
        status.entries = QString::number(3 + computer.size() * 7 % 40);
        if (computer == u"TESTLAB") {
            status.service = QStringLiteral("STOPPED");
        } else if (computer == u"OLDSERVER") {
            status.service = QStringLiteral("UNAVAILABLE");
            status.entries = QStringLiteral("-");
        } else if (computer == u"BUILDSRV") {
            status.lastFailure =
                QStringLiteral("Mon 4 Jan 2027 03:00, entry 2 of builder: exit status 1");
        } else if (computer == u"ACCOUNTS") {
            status.lastFailure = QStringLiteral(
                "Sun 3 Jan 2027 23:30, entry 5 of ledger: stopped at its time limit");
        }
        return status;
    });
    dialog.show();
    dialog.Refresh();
    QEventLoop wait;
    QObject::connect(&dialog, &CComputersDialog::Filled, &wait, &QEventLoop::quit);
    QTimer::singleShot(10000, &wait, &QEventLoop::quit);
    if (dialog.Reading()) {
        wait.exec();
    }
    QApplication::processEvents();
    return Save(dialog, out, "computers.png");
}

// The box of a computer that cannot be reached, its details shown: OK in the
// select-computer dialog with OLDSERVER, whose root is gone.
bool SaveErrorDetails(QWidget* parent, const QDir& out) {
    MessageBoxHandler messages;
    CSelectComputerDialog dialog(std::make_shared<PlatformNetworkBrowser>(), parent);
    std::u16string result;
    dialog.Prepare(&result);
    dialog.show();
    qobject_cast<QLineEdit*>(dialog.Control(1015))->setText(QStringLiteral("OLDSERVER"));
    bool ok = false;
    QTimer poll;
    // The click on OK further down does not return while the error box is open. The timer
    // therefore has to run before it, and this handler does its work from within the box's own
    // event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Until the box is up the cast gives null, and the next tick 20 ms later looks again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        // Stopped before events are processed below: another tick in there would enter this
        // handler again and click the details shut.
        poll.stop();
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole) {
                button->click(); // "Show Details..."
            }
        }
        // The first pass lets the opened details take effect, so adjustSize measures the box with
        // them; the second settles the new size before the picture is taken.
        QApplication::processEvents();
        box->adjustSize();
        QApplication::processEvents();
        ok = Save(*box, out, "error-details.png");
        // Ends the box's event loop, which lets the click on OK return.
        box->accept();
    });
    poll.start(20);
    // Gives up after 10 s with ok still false. Since poll is the context object, the call is
    // dropped if this function returns earlier, and the captured references are not used after
    // their end.
    QTimer::singleShot(10000, &poll, [&] {
        if (poll.isActive()) {
            std::fprintf(stderr, "the error box did not come\n");
            poll.stop();
        }
    });
    qobject_cast<QPushButton*>(dialog.Control(1))->click();
    dialog.reject();
    return ok;
}

// The select-computer dialog once its walk has ended, the ENGINEERING
// workgroup open and one of its computers chosen.
bool SaveSelectComputer(QWidget* parent, const QDir& out) {
    CSelectComputerDialog dialog(std::make_shared<PlatformNetworkBrowser>(), parent);
    // The loop ends with BrowseFinished or after 10 s, whichever comes first. A walk that did not
    // get far enough is noticed by the items missing from the tree below.
    QEventLoop walk;
    QObject::connect(&dialog, &CSelectComputerDialog::BrowseFinished, &walk, &QEventLoop::quit);
    QTimer::singleShot(10000, &walk, &QEventLoop::quit);
    std::u16string result;
    dialog.Prepare(&result);
    dialog.show();
    walk.exec();
    QTreeWidget& tree = *dialog.Tree();
    // The search also covers closed branches. Computers carry two leading backslashes in the tree
    // (four in the literal) and workgroups none.
    QList<QTreeWidgetItem*> group =
        tree.findItems(QStringLiteral("ENGINEERING"), Qt::MatchExactly | Qt::MatchRecursive);
    QList<QTreeWidgetItem*> computer =
        tree.findItems(QStringLiteral("\\\\BUILDSRV"), Qt::MatchExactly | Qt::MatchRecursive);
    // Guards the topLevelItem(0) and front() calls below, which need an item to work on.
    if (tree.topLevelItemCount() == 0 || group.isEmpty() || computer.isEmpty()) {
        std::fprintf(stderr, "the network walk did not fill the tree\n");
        return false;
    }
    // Both levels are opened from the top down, so that the row of the chosen computer is visible
    // in the picture.
    tree.topLevelItem(0)->setExpanded(true);
    group.front()->setExpanded(true);
    tree.setCurrentItem(computer.front());
    QApplication::processEvents();
    bool ok = Save(dialog, out, "select-computer.png");
    dialog.reject();
    return ok;
}

// What a service with a few runs of the backup would answer.
platform::Status DemoHistory(const std::u16string&, const ControlRequest& request,
                             ControlReply& reply) {
    // Starts from a blank reply, so no runs or output of an earlier request remain in it.
    reply = ControlReply();
    if (request.kind == ControlKind::Output) {
        // The texts fit the runs listed below: run 3 ended with exit status 0, and the other text
        // reports a failure.
        const std::string text = request.run == 3 ? "backup: 1204 files, 3.1 GiB\nbackup: done\n"
                                                  : "backup: /home is busy, giving up\n";
        reply.output.assign(text.begin(), text.end());
        return platform::Status::Success;
    }
    // Integer division cuts to the whole minute: 1000000 becomes 16666 * 60 = 999960.
    const int64_t now = static_cast<int64_t>(std::time(nullptr)) / 60 * 60;
    // `ago` counts seconds and `ms` milliseconds. The end drops the fraction while durationMs
    // keeps it: run 1 with 12100 ms ends 12 s after its start.
    auto run = [&](uint64_t number, int64_t ago, uint64_t ms, uint32_t ended, int32_t status,
                   const char16_t* by) {
        RunRecord r;
        r.run = number;
        r.account = request.account;
        r.entry = request.entry;
        r.command = u"/usr/local/bin/backup --incremental /home";
        r.ranAs = request.account;
        r.startedBy = by;
        r.start = now - ago;
        r.end = r.start + static_cast<int64_t>(ms / 1000);
        r.durationMs = ms;
        r.ended = ended;
        r.exitStatus = status;
        reply.runs.push_back(r);
    };
    // Newest first. Run 2 lasts 7200000 ms, exactly the two hours that main sets as the limit in
    // the entry dialog's picture.
    run(3, 600, 754300, static_cast<uint32_t>(RunEnd::Finished), 0, u"root");
    run(2, 86400, 7200000, static_cast<uint32_t>(RunEnd::TimeLimit), -1, u"");
    run(1, 2 * 86400, 12100, static_cast<uint32_t>(RunEnd::Finished), 1, u"");
    return platform::Status::Success;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvedit2-screenshots OUTDIR\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir root;
    if (!root.isValid() || !BuildDemoComputer(root.path().toStdString())) {
        std::fprintf(stderr, "cannot build the demonstration computer\n");
        return 1;
    }

    CKelveditApp editor(&DemoAccounts);
    if (!editor.InitInstance()) {
        return 1;
    }
    CUserView& view = *editor.MainFrame()->View();
    CUserTreeCtrl& tree = *view.Tree();
    AccountTreeModel& model = *view.Model();
    QStandardItem* computer = model.item(0);
    tree.expand(model.indexFromItem(computer));
    QStandardItem* selected = nullptr;
    for (int row = 0; row < computer->rowCount(); ++row) {
        QStandardItem* account = computer->child(row);
        if (account->text() == QStringLiteral("alice")) {
            tree.expand(model.indexFromItem(account));
            tree.expand(model.indexFromItem(account->child(0)));
            selected = account->child(0);
        }
        if (account->text() == QStringLiteral("operator") ||
            account->text() == QStringLiteral("root")) {
            tree.expand(model.indexFromItem(account));
        }
    }
    tree.SelectNode(selected);
    editor.MainFrame()->UpdateAllActions();
    QApplication::processEvents();
    bool ok = Save(*editor.MainFrame(), out, "main-window.png");

    CTabEntry* alice = FindAccount(editor.Document()->Accounts(), 3);
    if (alice != nullptr && !alice->EntryList.empty()) {
        CEntryDialog dialog(editor.MainFrame());
        // A backup that must not run twice at once nor past two hours.
        CCronEntry shown = *alice->EntryList.front();
        shown.TimeLimit = 120;
        shown.Overlap = OverlapSkip;
        dialog.Prepare(&shown, CEntryDialog::ModeEdit);
        dialog.show();
        QApplication::processEvents();
        ok = Save(dialog, out, "entry-dialog.png") && ok;
        dialog.hide();

        // The second page, with what few entries need.
        shown.RunAsOwner = 1;
        shown.SetEnvironment({u"PATH=/usr/local/bin:/usr/bin:/bin", u"BACKUP_TARGET=/mnt/backup"});
        shown.SetDescription(u"Nightly backup of the home folders.\nAsk Alice before changing it.");
        CEntryDialog more(editor.MainFrame());
        more.Prepare(&shown, CEntryDialog::ModeEdit);
        if (auto* tabs = more.findChild<QTabWidget*>()) {
            tabs->setCurrentIndex(1);
        }
        more.show();
        QApplication::processEvents();
        ok = Save(more, out, "entry-dialog-more.png") && ok;
        more.hide();

        CEntryHistoryDialog history(u"DEMO", alice->AccountName, shown.EntryNumber,
                                    editor.MainFrame(), DemoHistory);
        history.show();
        QApplication::processEvents();
        ok = Save(history, out, "entry-history.png") && ok;
        history.hide();
    }

    CAboutDlg about(editor.MainFrame());
    about.OnInitDialog();
    about.show();
    QApplication::processEvents();
    ok = Save(about, out, "about-box.png") && ok;
    about.hide();

    ok = SaveSelectComputer(editor.MainFrame(), out) && ok;
    ok = SaveComputers(editor.MainFrame(), out) && ok;
    ok = SaveErrorDetails(editor.MainFrame(), out) && ok;

    ok = SaveAtScaleTwo(*editor.MainFrame(), out, "main-window-scale2.png") && ok;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::processEvents();
    ok = Save(*editor.MainFrame(), out, "main-window-fusion.png") && ok;
    return ok ? 0 : 1;
}
