// The select-computer dialog on its own: its template, the browsing thread's
// walk of a fake network, the selection, OK and Cancel, and a dialog closed
// while the walk still runs.

#include "EditorFixture.h"
#include "FakeNetworkBrowser.h"

#include "editor/CSelectComputerDialog.h"
#include "editor/DialogUnits.h"
#include "editor/NetworkTreeFiller.h"
#include "editor/ResourceImages.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <thread>

namespace {

using Network = FakeNetworkBrowser;

const char16_t UnreachableText[] = u"Unable to connect to specified machine.  This could\n"
                                   u"be caused by one of the following reasons:\n"
                                   u"\n"
                                   u"*  The UNC name specified in the 'Computer' edit\n"
                                   u"    control could not be found\n"
                                   u"*  The specified computer is not running Windows NT\n"
                                   u"    (may be a Windows, WFW, or Windows '95 machine)\n"
                                   u"*  You do not have appropriate credentials to access\n"
                                   u"    the specified computer";

// Two providers besides the Windows network, which are never shown, and the
// Windows network's domains and computers in no particular order.
std::vector<Network::Provider> SmallNetwork() {
    return {
        {u"NetWare Services", {{u"NWGROUP", {u"\\\\NWSERVER"}}}},
        {u"Microsoft Windows Network",
         {{u"ZETA", {u"\\\\ZED", u"\\\\Yak"}},
          {u"alpha", {u"\\\\bee", u"\\\\ANT", u"\\\\Cat"}},
          {u"Mid", {}}}},
        {u"Web Client Network", {{u"WEBGROUP", {u"\\\\WEBHOST"}}}},
    };
}

// Searches all levels for the whole text and gives null when nothing matches, so tests also use it
// to show that an item is absent. Of several equal texts it gives the first.
QTreeWidgetItem* FindItem(QTreeWidget* tree, const QString& text) {
    QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// Runs the dialog without a modal loop, so a test can step through the walk and look at the tree
// in between. The network is shared by the test, the dialog and the browsing thread, and its use
// count tells which of them are still there. A test calls Open, then sets failures or holds on the
// network, then calls Show.
class SelectComputerDialogTest : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        MapUnreachableComputer("GHOST");
    }
    // Makes a new network each time, so the counts of opens, reads and closes start afresh for
    // every round of a loop.
    void Open(std::vector<Network::Provider> providers = SmallNetwork()) {
        m_network = std::make_shared<Network>(std::move(providers));
    }
    // Opens the dialog without running it modally, as far as its walk.
    void Show() {
        m_dialog = std::make_unique<CSelectComputerDialog>(m_network);
        // Connected before the dialog is prepared and shown, so that the end of even a very short
        // walk is counted.
        QObject::connect(m_dialog.get(), &CSelectComputerDialog::BrowseFinished,
                         [this] { ++m_finished; });
        // The dialog writes the accepted name through this pointer. The string starts as
        // "untouched", which tells a refused or cancelled dialog from one that stored an empty
        // name.
        m_dialog->Prepare(&m_result);
        m_dialog->show();
    }
    void TearDown() override {
        if (m_network) {
            // The order matters. A held read has to return first, or the thread could not end;
            // then the dialog goes and gives up its share of the network; only then can the count
            // fall to one.
            m_network->Release();
        }
        m_dialog.reset();
        if (m_network) {
            EXPECT_TRUE(ThreadEnded());
        }
        EditorFixture::TearDown();
    }

    bool WaitForWalk() {
        // The wait runs the event loop, which the walk depends on: the thread queues its changes
        // to the tree and they are carried out here. A wait that merely slept would never see the
        // end.
        return QTest::qWaitFor([this] { return m_finished > 0; }, 10000);
    }
    // The browsing thread holds the network while it runs; when only the
    // test holds it, no thread is left behind.
    bool ThreadEnded() {
        return QTest::qWaitFor([this] { return m_network.use_count() == 1; }, 10000);
    }

    QTreeWidget* Tree() const { return m_dialog->Tree(); }
    QLineEdit* Box() const { return qobject_cast<QLineEdit*>(m_dialog->Control(1015)); }
    void Click(int id) {
        QTest::mouseClick(qobject_cast<QPushButton*>(m_dialog->Control(id)), Qt::LeftButton);
    }

    std::shared_ptr<Network> m_network;
    std::unique_ptr<CSelectComputerDialog> m_dialog;
    std::u16string m_result = u"untouched";
    int m_finished = 0;
};

TEST_F(SelectComputerDialogTest, TemplateIsLaidOutFromDialogUnits) {
    Open();
    Show();
    // The expected pixels are worked out from the dialog's own font, so the test holds whatever
    // font the machine provides.
    DialogUnits du(m_dialog->font());
    EXPECT_EQ(m_dialog->windowTitle(), QStringLiteral("Select Computer"));
    EXPECT_EQ(m_dialog->size(), du.Size(237, 158));
    struct Placement {
        int id, x, y, width, height;
        // Compared for buttons only. The tree has no text, hence the null, and the box is checked
        // separately below.
        const char* text;
    };
    const Placement controls[] = {
        {1, 190, 5, 40, 15, "OK"},
        {2, 190, 25, 40, 15, "Cancel"},
        {1015, 5, 15, 175, 15, ""},
        {1016, 5, 50, 225, 100, nullptr},
    };
    for (const Placement& p : controls) {
        QWidget* control = m_dialog->Control(p.id);
        ASSERT_NE(control, nullptr) << p.id;
        EXPECT_EQ(control->geometry(), du.Rect(p.x, p.y, p.width, p.height)) << p.id;
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(p.text));
        }
    }
    EXPECT_TRUE(qobject_cast<QPushButton*>(m_dialog->Control(1))->isDefault());
    EXPECT_TRUE(Box()->text().isEmpty());

    std::map<QString, QRect> labels;
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
        // Looking up a missing label in this map gives an empty rectangle, so a label with a wrong
        // text fails the comparison of places below.
        labels[label->text()] = label->geometry();
    }
    EXPECT_EQ(labels[QStringLiteral("Computer:")], du.Rect(5, 5, 35, 10));
    EXPECT_EQ(labels[QStringLiteral("Select Computer:")], du.Rect(5, 40, 85, 10));

    // Tab order: OK, Cancel, the box, the tree; the labels take no focus.
    auto nextTabStop = [](QWidget* widget) {
        // Starts at the next widget, so a control never finds itself first. The focus chain is a
        // ring, so the search ends even from the last control, which leads back to OK.
        do {
            widget = widget->nextInFocusChain();
        } while ((widget->focusPolicy() & Qt::TabFocus) == 0);
        return widget;
    };
    EXPECT_EQ(nextTabStop(m_dialog->Control(1)), m_dialog->Control(2));
    EXPECT_EQ(nextTabStop(m_dialog->Control(2)), m_dialog->Control(1015));
    EXPECT_EQ(nextTabStop(m_dialog->Control(1015)), m_dialog->Control(1016));
    EXPECT_EQ(nextTabStop(m_dialog->Control(1016)), m_dialog->Control(1));

    EXPECT_EQ(Tree()->indentation(), 16);
    EXPECT_TRUE(Tree()->rootIsDecorated());
    EXPECT_TRUE(Tree()->isHeaderHidden());
}

TEST_F(SelectComputerDialogTest, ComputerBoxTurnsLettersIntoCapitals) {
    Open();
    Show();
    Box()->setFocus();
    QTest::keyClicks(Box(), QStringLiteral("\\\\host-7a"));
    EXPECT_EQ(Box()->text(), QStringLiteral("\\\\HOST-7A"));
}

TEST_F(SelectComputerDialogTest, WalkShowsTheWindowsNetworkInThreeSortedLevels) {
    Open();
    Show();
    ASSERT_TRUE(WaitForWalk());
    // The order ignores case: ANT, bee, Cat, and alpha before Mid before ZETA. The first number in
    // the brackets is the picture's index in the strip.
    const std::vector<std::string> expected = {
        "Global Network [0,0]", "  alpha [1,1]",     "    \\\\ANT [3,3]",
        "    \\\\bee [3,3]",    "    \\\\Cat [3,3]", "  Mid [1,1]",
        "  ZETA [1,1]",         "    \\\\Yak [3,3]", "    \\\\ZED [3,3]",
    };
    EXPECT_EQ(DescribeNetworkTree(Tree()), expected);

    // Nothing is expanded; the user opens the levels.
    QTreeWidgetItem* global = Tree()->topLevelItem(0);
    EXPECT_FALSE(global->isExpanded());
    EXPECT_TRUE(Tree()->updatesEnabled());
    EXPECT_FALSE(FindItem(Tree(), QStringLiteral("NWGROUP")));
    EXPECT_FALSE(FindItem(Tree(), QStringLiteral("WEBGROUP")));

    // Each item shows its picture of bitmap 137, the same when selected.
    std::vector<QIcon> images = ResourceImages::NetworkImages();
    for (const char* text : {"Global Network", "alpha", "\\\\ANT"}) {
        QTreeWidgetItem* item = FindItem(Tree(), QString::fromUtf8(text));
        ASSERT_NE(item, nullptr) << text;
        // The index kept with the item chooses the picture to compare with, so this fails when an
        // item records one image and shows another.
        int image = NetworkTreeFiller::ItemImage(item);
        EXPECT_EQ(item->icon(0).pixmap(16, 15).toImage(), images[image].pixmap(16, 15).toImage());
        EXPECT_EQ(item->icon(0).pixmap(16, 15, QIcon::Selected).toImage(),
                  item->icon(0).pixmap(16, 15, QIcon::Normal).toImage());
    }

    // Every level was opened with the same scope, type and usage, read in
    // 16384-byte batches asking for all that fit, and closed.
    for (const Network::OpenCall& call : m_network->OpenCalls()) {
        EXPECT_EQ(call.scope, 2u);
        EXPECT_EQ(call.type, 0u);
        EXPECT_EQ(call.usage, 2u);
    }
    EXPECT_EQ(m_network->Opens(), 5); // the top, the provider, three domains
    for (const auto& [count, bytes] : m_network->ReadArguments()) {
        EXPECT_EQ(count, 0xFFFFFFFFu);
        EXPECT_EQ(bytes, 16384u);
    }
    m_dialog.reset();
    // Closes are compared only once the thread has ended; before that, the last handle might still
    // be open.
    ASSERT_TRUE(ThreadEnded());
    EXPECT_EQ(m_network->Closes(), m_network->Opens());
}

TEST_F(SelectComputerDialogTest, ALargeWorkgroupIsReadInSeveralBatches) {
    std::vector<std::u16string> computers;
    // Counts down, so the network reports the names in exactly the reverse of the order expected
    // in the tree.
    for (int i = 999; i >= 0; --i) {
        // Each name has 25 characters, so a thousand of them take 50000 bytes as 16-bit text and
        // cannot fit in one 16384-byte batch. The leading zeros make the text order the same as
        // the number order.
        computers.push_back(u"\\\\WORKSTATION-NUMBER-" +
                            QString::number(i).rightJustified(4, '0').toStdU16String());
    }
    Open({{u"Microsoft Windows Network", {{u"LARGE", computers}}}});
    Show();
    ASSERT_TRUE(WaitForWalk());
    EXPECT_GT(m_network->BatchesAt(Network::DomainLevel), 1);
    QTreeWidgetItem* large = FindItem(Tree(), QStringLiteral("LARGE"));
    ASSERT_NE(large, nullptr);
    ASSERT_EQ(large->childCount(), 1000);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(large->child(i)->text(0),
                  QStringLiteral("\\\\WORKSTATION-NUMBER-%1").arg(i, 4, 10, QLatin1Char('0')))
            << i;
    }
}

TEST_F(SelectComputerDialogTest, WithoutAWindowsNetworkProviderTheTreeEndsEmpty) {
    // The provider test is a case-sensitive substring test.
    Open({{u"NetWare Services", {{u"NWGROUP", {u"\\\\NWSERVER"}}}},
          {u"microsoft windows network", {{u"LOWER", {u"\\\\LOW"}}}}});
    Show();
    ASSERT_TRUE(WaitForWalk());
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    // Only the list of providers was opened; neither provider passed the name test, so neither was
    // asked for its domains.
    EXPECT_EQ(m_network->Opens(), 1);
}

// The wanted text may stand in the middle of a provider's name, with words before and after it.
TEST_F(SelectComputerDialogTest, ProviderNamesThatContainTheTextAreShown) {
    Open({{u"The Microsoft Windows Network (LAN)", {{u"OFFICE", {u"\\\\DESK"}}}}});
    Show();
    ASSERT_TRUE(WaitForWalk());
    const std::vector<std::string> expected = {"Global Network [0,0]", "  OFFICE [1,1]",
                                               "    \\\\DESK [3,3]"};
    EXPECT_EQ(DescribeNetworkTree(Tree()), expected);
}

TEST_F(SelectComputerDialogTest, AnOpenThatFailsEndsTheWalkThereAndClosesEverything) {
    struct Row {
        // The level whose open fails. The walk stops completely there instead of going on with the
        // next item, and the levels already read stay in the tree.
        int failingLevel;
        std::vector<std::string> tree;
        bool walkEnds; // the tree is cleared and drawn again at the end
    };
    const Row rows[] = {
        {Network::TopLevel, {"Working . . . . [4,0]"}, false},
        // The first provider's domains would not open: the second provider
        // is never reached.
        {Network::ProviderLevel, {"Global Network [0,0]"}, true},
        // ZETA is the first domain the network reports; alpha never comes.
        {Network::DomainLevel, {"Global Network [0,0]", "  ZETA [1,1]"}, true},
    };
    for (const Row& row : rows) {
        std::vector<Network::Provider> providers = SmallNetwork();
        // A second Windows provider that would be shown if the walk skipped a failure and went on.
        // SECOND is missing from each expected tree.
        providers.push_back({u"Microsoft Windows Network 2", {{u"SECOND", {u"\\\\TWO"}}}});
        Open(providers);
        m_network->FailOpenAt(row.failingLevel);
        m_finished = 0;
        Show();
        if (row.walkEnds) {
            ASSERT_TRUE(WaitForWalk()) << row.failingLevel;
        } else {
            // A count of two means the test and the dialog, so the thread has ended. The short
            // wait after it lets a queued end signal arrive, without which the zero below would
            // prove nothing.
            ASSERT_TRUE(QTest::qWaitFor([this] { return m_network.use_count() == 2; }, 10000));
            QTest::qWait(50);
            EXPECT_EQ(m_finished, 0);
        }
        EXPECT_EQ(DescribeNetworkTree(Tree()), row.tree) << row.failingLevel;
        EXPECT_TRUE(Tree()->updatesEnabled()) << row.failingLevel;
        m_dialog.reset();
        ASSERT_TRUE(ThreadEnded()) << row.failingLevel;
        EXPECT_EQ(m_network->Closes(), m_network->Opens()) << row.failingLevel;
    }
}

TEST_F(SelectComputerDialogTest, WithoutANetworkATypedNameStillWorks) {
    Open();
    // No walk will finish in this test, so it does not wait for one: OK must work without the
    // tree.
    m_network->FailOpenAt(Network::TopLevel);
    Show();
    Box()->setText(QStringLiteral("EDITORTEST"));
    Click(1);
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    EXPECT_EQ(m_result, u"EDITORTEST");
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(SelectComputerDialogTest, SelectingAComputerFillsTheBoxOtherItemsLeaveIt) {
    Open({{u"Microsoft Windows Network",
           {{u"OFFICE", {u"\\\\DESK", u"\\\\" + std::u16string(300, u'L')}}}}});
    Show();
    ASSERT_TRUE(WaitForWalk());
    Box()->setText(QStringLiteral("TYPED"));
    Tree()->setCurrentItem(FindItem(Tree(), QStringLiteral("Global Network")));
    EXPECT_EQ(Box()->text(), QStringLiteral("TYPED"));
    Tree()->setCurrentItem(FindItem(Tree(), QStringLiteral("OFFICE")));
    EXPECT_EQ(Box()->text(), QStringLiteral("TYPED"));
    Tree()->setCurrentItem(FindItem(Tree(), QStringLiteral("\\\\DESK")));
    EXPECT_EQ(Box()->text(), QStringLiteral("\\\\DESK"));
    // At most 255 characters of an item's text are read.
    Tree()->setCurrentItem(
        FindItem(Tree(), QStringLiteral("\\\\") + QString(300, QLatin1Char('L'))));
    EXPECT_EQ(Box()->text(), QStringLiteral("\\\\") + QString(253, QLatin1Char('L')));

    // A computer picked from the tree is accepted without its backslashes.
    Tree()->setCurrentItem(FindItem(Tree(), QStringLiteral("\\\\DESK")));
    // The current item is still DESK while the box says EDITORTEST, so the result shows that OK
    // goes by the box and not by the tree.
    Box()->setText(QStringLiteral("\\\\EDITORTEST"));
    Click(1);
    EXPECT_EQ(m_result, u"EDITORTEST");
}

TEST_F(SelectComputerDialogTest, OkStripsTwoLeadingBackslashesAndTestsTheConnection) {
    struct Row {
        const char* typed;
        const char16_t* result; // null: refused
        const char16_t* refusal = UnreachableText;
    };
    const Row rows[] = {
        {"EDITORTEST", u"EDITORTEST"},
        {"\\\\EDITORTEST", u"EDITORTEST"},
        {"editortest", u"EDITORTEST"}, // typed letters become capitals
        {"  EDITORTEST ", u"EDITORTEST"},
        // No name at all would reach this computer's registry under a name
        // its service does not answer to.
        {"", nullptr, EmptyNameText},
        {"\\\\", nullptr, EmptyNameText},
        {"  ", nullptr, EmptyNameText},
        {"GHOST", nullptr},
        {"\\\\GHOST", nullptr},
    };
    for (const Row& row : rows) {
        Open();
        m_result = u"untouched";
        Show();
        Box()->setFocus();
        Box()->clear();
        QTest::keyClicks(Box(), QString::fromUtf8(row.typed));
        Click(1);
        if (row.result != nullptr) {
            EXPECT_EQ(m_dialog->result(), QDialog::Accepted) << row.typed;
            EXPECT_FALSE(m_dialog->isVisible()) << row.typed;
            EXPECT_EQ(m_result, row.result) << row.typed;
            EXPECT_TRUE(TakeMessages().empty()) << row.typed;
        } else {
            EXPECT_TRUE(m_dialog->isVisible()) << row.typed;
            EXPECT_EQ(m_result, u"untouched") << row.typed;
            std::vector<platform::MessageRequest> shown = m_messages->Messages();
            m_messages->Clear();
            ASSERT_EQ(shown.size(), 1u) << row.typed;
            // The refusal, and for an unreachable computer the transport's
            // reason under it in the box itself.
            EXPECT_EQ(shown[0].text.rfind(row.refusal, 0), 0u) << row.typed;
            // The user types the correction at once.
            EXPECT_EQ(m_dialog->focusWidget(), Box()) << row.typed;
            EXPECT_EQ(shown[0].caption, u"kelvedit");
            EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
            EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
            EXPECT_EQ(shown[0].owner, static_cast<void*>(m_dialog.get()));
        }
        m_network->Release();
        m_dialog.reset();
        ASSERT_TRUE(ThreadEnded()) << row.typed;
    }
}

TEST_F(SelectComputerDialogTest, AFailedOkLeavesTheWalkRunningAndACorrectedNameSucceeds) {
    Open();
    m_network->HoldAtRead(2);
    Show();
    ASSERT_TRUE(m_network->WaitUntilHeld());
    Box()->setText(QStringLiteral("GHOST"));
    Click(1);
    ASSERT_TRUE(m_dialog->isVisible());
    const std::vector<std::u16string> refused = TakeMessages();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].rfind(UnreachableText, 0), 0u);

    m_network->Release();
    ASSERT_TRUE(WaitForWalk());
    EXPECT_NE(FindItem(Tree(), QStringLiteral("\\\\ANT")), nullptr);

    Box()->setText(QStringLiteral("EDITORTEST"));
    Click(1);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    EXPECT_EQ(m_result, u"EDITORTEST");
}

TEST_F(SelectComputerDialogTest, ThePlaceholderShowsUntilTheWalkEndsThenTheWholeTree) {
    Open();
    // The third read is the first domain's: the provider's first batch is in.
    m_network->HoldAtRead(3);
    Show();
    ASSERT_TRUE(m_network->WaitUntilHeld());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    // Gives changes queued so far the chance to reach the tree. If the walk drew its items one by
    // one, the provider's level would show up here.
    QTest::qWait(50);
    // The tree is drawn and shows the placeholder alone, nothing of the walk.
    EXPECT_TRUE(Tree()->updatesEnabled());
    EXPECT_EQ(DescribeNetworkTree(Tree()), std::vector<std::string>{"Working . . . . [4,0]"});
    const QImage drawn = Tree()->grab().toImage();
    // A black middle would mean that the tree's background was not painted.
    EXPECT_NE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), QColor(Qt::black));
    // The dialog stays usable.
    QTest::keyClicks(Box(), QStringLiteral("abc"));
    EXPECT_EQ(Box()->text(), QStringLiteral("ABC"));
    m_network->Release();
    ASSERT_TRUE(WaitForWalk());
    EXPECT_TRUE(Tree()->updatesEnabled());
    EXPECT_EQ(FindItem(Tree(), QStringLiteral("Working . . . .")), nullptr);
    EXPECT_NE(FindItem(Tree(), QStringLiteral("\\\\ANT")), nullptr);
}

TEST_F(SelectComputerDialogTest, CancelDuringASlowWalkStopsItWithoutWaiting) {
    Open();
    m_network->HoldAtRead(3);
    Show();
    ASSERT_TRUE(m_network->WaitUntilHeld());
    QTest::qWait(20);
    // The tree is described before Cancel, so that anything the thread adds after its release
    // shows as a difference.
    const std::vector<std::string> before = DescribeNetworkTree(Tree());

    // The thread is stuck in its read; Cancel returns all the same.
    Click(2);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
    EXPECT_EQ(m_result, u"untouched");
    // The suspension does not outlive the dialog.
    EXPECT_TRUE(Tree()->updatesEnabled());
    // Taken while the thread is still held, so one further open or read after the release changes
    // the numbers.
    const int opens = m_network->Opens();
    const int reads = m_network->Reads();

    // Let the read return: the thread sees the stop before its next
    // enumeration call and changes nothing more.
    m_network->Release();
    // Does two things: it gives the released thread time to go wrong and runs whatever it may have
    // queued. The dialog is hidden but still exists, so its tree can be read afterwards.
    QTest::qWait(200);
    EXPECT_EQ(m_network->Opens(), opens);
    EXPECT_EQ(m_network->Reads(), reads);
    EXPECT_EQ(DescribeNetworkTree(Tree()), before);
    EXPECT_EQ(m_finished, 0);
    EXPECT_TRUE(Tree()->updatesEnabled());
    m_dialog.reset();
    ASSERT_TRUE(ThreadEnded());
    EXPECT_EQ(m_network->Closes(), m_network->Opens());
}

TEST_F(SelectComputerDialogTest, ADialogDestroyedWithChangesStillQueuedIsNeverTouched) {
    std::vector<std::u16string> computers;
    for (int i = 0; i < 2000; ++i) {
        computers.push_back(u"\\\\PC" + QString::number(i).toStdU16String());
    }
    Open({{u"Microsoft Windows Network", {{u"FIRST", computers}, {u"SECOND", computers}}}});
    // The second domain's first read: by then the thread has asked for two
    // thousand items that the event loop has not carried out yet.
    m_network->HoldAtRead(6);
    Show();
    ASSERT_TRUE(m_network->WaitUntilHeld());
    // The event loop must not run between showing the dialog and this line. A wait here would
    // carry out the queued changes and leave nothing to test.
    m_dialog.reset();

    // The thread goes on after the dialog has gone, and the queue is run.
    m_network->Release();
    // Runs the queue with the dialog gone. Changes still waiting for it must be dropped, and no
    // end may be signalled.
    QTest::qWait(300);
    ASSERT_TRUE(ThreadEnded());
    EXPECT_EQ(m_network->Closes(), m_network->Opens());
    EXPECT_EQ(m_finished, 0);
}

TEST_F(SelectComputerDialogTest, EscapeAndTheCloseBoxCancelLikeTheButton) {
    // The first round presses Escape, the second closes the window; both leave while the thread is
    // held in the provider's read.
    for (int way = 0; way < 2; ++way) {
        Open();
        m_network->HoldAtRead(2);
        Show();
        ASSERT_TRUE(m_network->WaitUntilHeld());
        if (way == 0) {
            QTest::keyClick(m_dialog.get(), Qt::Key_Escape);
        } else {
            m_dialog->close();
        }
        EXPECT_FALSE(m_dialog->isVisible()) << way;
        EXPECT_EQ(m_dialog->result(), QDialog::Rejected) << way;
        EXPECT_TRUE(Tree()->updatesEnabled()) << way;
        // Counted before the release, so a thread that missed the stop and read on would be
        // noticed.
        const int reads = m_network->Reads();
        m_network->Release();
        m_dialog.reset();
        ASSERT_TRUE(ThreadEnded()) << way;
        EXPECT_EQ(m_network->Reads(), reads) << way;
        EXPECT_EQ(m_result, u"untouched");
    }
}

TEST(NetworkImages, BitmapHoldsFiveImagesWithWhiteTransparent) {
    // Five images of 16 pixels: 5 * 16 = 80.
    EXPECT_EQ(ResourceImages::NetworkBitmap().size(), QSize(80, 15));
    std::vector<QIcon> images = ResourceImages::NetworkImages();
    ASSERT_EQ(images.size(), 5u);
    for (const QIcon& icon : images) {
        QImage image = icon.pixmap(16, 15).toImage();
        EXPECT_EQ(qAlpha(image.pixel(15, 0)), 0);
        EXPECT_EQ(icon.pixmap(16, 15, QIcon::Selected).toImage(), image);
    }
    // The exclamation mark is yellow with a black stroke in the middle.
    QImage working = images[4].pixmap(16, 15).toImage();
    EXPECT_EQ(working.pixelColor(7, 5), QColor(0, 0, 0));
    EXPECT_EQ(working.pixelColor(4, 12), QColor(0xFF, 0xFF, 0));
}

} // namespace

namespace {

// A name typed as soon as the dialog opens, then Enter: the keys go where
// the user looks, and an empty box is refused rather than "connected".
TEST_F(SelectComputerDialogTest, TheFocusStartsInTheBoxAndEnterWithoutANameIsRefused) {
    Open();
    m_network->FailOpenAt(Network::TopLevel);
    // Built here instead of through Show, because SelectComputer below prepares and runs the
    // dialog itself. It is still kept in the fixture's member so that TearDown clears it away.
    m_dialog = std::make_unique<CSelectComputerDialog>(m_network);
    CSelectComputerDialog* dialog = m_dialog.get();
    std::u16string result = u"untouched";
    QWidget* focusAtOpen = nullptr;
    bool openAfterEmptyEnter = false;
    // Set before SelectComputer, which blocks until the dialog closes. The lambda plays the user:
    // Enter on the empty box, then a name, then Enter again.
    OnNextModal([&](QWidget* modal) {
        focusAtOpen = modal->focusWidget();
        QWidget* box = dialog->Control(1015);
        QTest::keyClick(modal->focusWidget(), Qt::Key_Return);
        openAfterEmptyEnter = modal->isVisible();
        // Types into whatever has the focus after the refusal, not into the box by name, so the
        // name is only accepted if the focus came back to the box.
        QTest::keyClicks(modal->focusWidget(), QStringLiteral("editortest"));
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(dialog->SelectComputer(&result), CSelectComputerDialog::IdOk);
    // Compared after the run, since the dialog object outlives its modal loop and its controls are
    // still there.
    EXPECT_EQ(focusAtOpen, dialog->Control(1015));
    EXPECT_TRUE(openAfterEmptyEnter);
    EXPECT_EQ(result, u"EDITORTEST");
    std::vector<platform::MessageRequest> shown = m_messages->Messages();
    m_messages->Clear();
    // One message in all: the empty Enter was refused, and the typed name was accepted without
    // another.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, EmptyNameText);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(shown[0].owner, static_cast<void*>(dialog));
}

} // namespace
