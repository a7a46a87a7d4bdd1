// The program's look: the user's Qt style when one was chosen, pictures
// drawn for a screen at scale 2, and a main window that cannot shrink to
// nothing.

#include "EditorFixture.h"

#include "editor/CKelveditApp.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/EditorStyle.h"
#include "editor/ResourceImages.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

namespace {

// Qt's application style is one object for the whole process, so a style set by one of these tests
// would outlast it. The fixture puts the classic look back after each test, whichever style the
// test ended with.
class LookTest : public EditorFixture {
protected:
    void TearDown() override {
        EditorFixture::TearDown();
        // The next test's editor starts from the classic look again.
        EditorStyle::Apply(false);
    }
};

TEST(EditorStyleChoice, TheUsersChoiceIsSeenInOptionsAndEnvironment) {
    struct Row {
        QStringList arguments;
        const char* variable; // set to a value, or null
        bool chose;
    };
    // The value "value" names no style, so for the listed variables it is their presence that
    // counts. DISPLAY shows that not every variable does. "-stylesheet" begins with "-style" but
    // must give false, so a bare prefix test on the argument would break that row.
    const Row rows[] = {
        {{}, nullptr, false},
        {{QStringLiteral("-style"), QStringLiteral("Fusion")}, nullptr, true},
        {{QStringLiteral("-style=Fusion")}, nullptr, true},
        {{QStringLiteral("--style"), QStringLiteral("Fusion")}, nullptr, true},
        {{QStringLiteral("-stylesheet"), QStringLiteral("x.qss")}, nullptr, false},
        {{}, "QT_STYLE_OVERRIDE", true},
        {{}, "QT_QPA_PLATFORMTHEME", true},
        {{}, "XDG_CURRENT_DESKTOP", true},
        {{}, "DISPLAY", false},
    };
    for (const Row& row : rows) {
        // A new QProcessEnvironment is empty. The variables of the desktop the tests run on
        // therefore cannot turn a false row true.
        QProcessEnvironment environment;
        if (row.variable != nullptr) {
            environment.insert(QString::fromLatin1(row.variable), QStringLiteral("value"));
        }
        EXPECT_EQ(EditorStyle::UserChoseStyle(row.arguments, environment), row.chose)
            << row.arguments.join(' ').toStdString() << " " << (row.variable ? row.variable : "");
    }
}

TEST_F(LookTest, AChosenStyleIsKeptAndTheClassicLookIsTheDefault) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    StartEditor(true);
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));
    EXPECT_EQ(View().Tree()->style(), QApplication::style());
    // The first editor goes before the second starts, but Fusion is still the application's style
    // here. The "windows" result below thus proves that StartEditor(false) replaced it.
    m_app.reset();

    StartEditor(false);
    EXPECT_EQ(QApplication::style()->name(), QStringLiteral("windows"));
    EXPECT_EQ(View().Tree()->style(), QApplication::style());
}

TEST_F(LookTest, ToolbarTreeAndNetworkImagesAreDrawnForScaleTwo) {
    const std::vector<std::vector<QIcon>> lists = {ResourceImages::ToolbarImages(),
                                                   ResourceImages::TreeImages(),
                                                   ResourceImages::NetworkImages()};
    // Counts are matched to lists by index, so both arrays must keep the same order.
    const size_t counts[] = {ResourceImages::ToolbarImageCount, ResourceImages::TreeImageCount,
                             ResourceImages::NetworkImageCount};
    const QSize size(ResourceImages::ImageWidth, ResourceImages::ImageHeight);
    for (size_t list = 0; list < lists.size(); ++list) {
        ASSERT_EQ(lists[list].size(), counts[list]);
        for (const QIcon& icon : lists[list]) {
            EXPECT_TRUE(icon.availableSizes().contains(size * 2)) << list;
            // Qt does not enlarge an icon's picture to meet a request. An icon holding just the
            // scale 1 bitmap would fail the ratio and pixel size checks below.
            const QPixmap sharp = icon.pixmap(size, 2.0);
            EXPECT_EQ(sharp.devicePixelRatio(), 2.0) << list;
            EXPECT_EQ(sharp.size(), size * 2) << list;
        }
    }
    // At scale 1 the pictures are the bitmaps as they always were.
    const QImage strip = ResourceImages::TreeBitmap();
    // At scale 2 the strip has 224 x 30 pixels with a ratio of 2, so it still covers 112 x 15
    // logical units.
    EXPECT_EQ(strip.size(), QSize(112, 15));
    EXPECT_EQ(ResourceImages::TreeBitmap(2).size(), QSize(224, 30));
    EXPECT_EQ(ResourceImages::TreeBitmap(2).devicePixelRatio(), 2.0);
}

TEST_F(LookTest, TheMainWindowKeepsASensibleMinimumSize) {
    StartEditor();
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    // Qt raises a requested size to the window's minimum, so asking for 39 x 65 must leave at
    // least 400 x 240.
    Frame().resize(39, 65);
    EXPECT_GE(Frame().width(), 400);
    EXPECT_GE(Frame().height(), 240);
}

} // namespace
