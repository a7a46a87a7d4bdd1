/*
 * Checks the editor's built-in pictures and prompt strings against fixed expectations, with no
 * window or main frame involved. The picture tests turn pixmaps and icons into images and look at
 * sizes, single pixels or an average difference, so they allow for blur from scaling but not for a
 * wrong layout. The prompt test runs a table of command ids through the two lookup functions and
 * compares the texts exactly. No test leaves state behind for another, so they can run in any
 * order.
 */
#include "editor/ResourceImages.h"
#include "editor/Resources.h"

#include <gtest/gtest.h>

#include <QPixmap>

#include <cstdlib>

namespace {

TEST(ResourceImages, StripsHoldTheirImagesAtSixteenByFifteen) {
    // A strip is one row of 16-pixel images, so its width fixes their number: 176 / 16 = 11 here
    // and 112 / 16 = 7 for the tree. A picture added to a strip changes both the size and the
    // count below.
    EXPECT_EQ(ResourceImages::ToolbarBitmap().size(), QSize(176, 15));
    EXPECT_EQ(ResourceImages::TreeBitmap().size(), QSize(112, 15));
    EXPECT_EQ(ResourceImages::ToolbarImages().size(), 11u);
    EXPECT_EQ(ResourceImages::TreeImages().size(), 7u);
    EXPECT_EQ(ResourceImages::ProgramIcon().size(), QSize(32, 32));
}

// The desktop's menu takes the icon at other sizes: the same picture, not a
// 32-pixel drawing in a corner or cut off.
TEST(ResourceImages, ProgramIconAtEverySizeIsTheSamePicture) {
    const QImage reference = ResourceImages::ProgramIcon();
    for (int size : {48, 64, 128, 256}) {
        const QImage icon = ResourceImages::ProgramIcon(size);
        ASSERT_EQ(icon.size(), QSize(size, size));
        // Every size is brought back to 32 by 32 so that it can be compared with the reference
        // pixel by pixel.
        const QImage back = icon.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_ARGB32);
        // Sums four channel differences per pixel. The integer division below drops the fraction,
        // so a total of 40959 gives 39 and passes, while 40960 gives 40 and fails.
        long difference = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QRgb a = reference.pixel(x, y);
                const QRgb b = back.pixel(x, y);
                difference += std::abs(qAlpha(a) - qAlpha(b)) + std::abs(qRed(a) - qRed(b)) +
                              std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        }
        // Scaling blurs edges; a misplaced picture differs on most pixels.
        EXPECT_LT(difference / (32 * 32), 40) << "size " << size;
    }
}

TEST(ResourceImages, TransparentColourBecomesTransparentAndDiscsHaveTheirColours) {
    std::vector<QIcon> tree = ResourceImages::TreeImages();
    QImage allowed = tree[1].pixmap(16, 15).toImage();
    QImage barred = tree[2].pixmap(16, 15).toImage();
    // The white corner is see-through; the middle of each disc is coloured.
    EXPECT_EQ(qAlpha(allowed.pixel(0, 14)), 0);
    QColor green = allowed.pixelColor(8, 8);
    QColor red = barred.pixelColor(8, 8);
    // A ratio rather than an exact colour: the disc may change its shade as long as one channel
    // stays above twice the other.
    EXPECT_GT(green.green(), 2 * green.red());
    EXPECT_GT(red.red(), 2 * red.green());
    // Selected and unselected nodes show the same picture.
    EXPECT_EQ(tree[3].pixmap(16, 15, QIcon::Selected).toImage(),
              tree[3].pixmap(16, 15, QIcon::Normal).toImage());
}

TEST(Resources, PromptsSplitIntoStatusTextAndTooltip) {
    struct Row {
        int command;
        const char* status;
        const char* tooltip;
    };
    const Row rows[] = {
        {CmdEditEntry, "Edit selected crontab entry", "Edit Entry"},
        {CmdEditCopy, "Copy the selection and put it on the Clipboard", "Copy"},
        {CmdEditPaste, "Insert Clipboard contents", "Paste"},
        {CmdSaveChanges, "Save all modifications to all crontab entries", "Save Changes"},
        {CmdSelectComputer, "Connect to remote kelvand server", "Select Remote"},
        {CmdViewStatusBar, "Show or hide the status bar", "Toggle StatusBar"},
        {CmdDisallowAccount, "Remove selected account from the allowed user list",
         "Remove Account From Allow List"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(StatusPrompt(row.command), QString::fromUtf8(row.status)) << row.command;
        EXPECT_EQ(TooltipPrompt(row.command), QString::fromUtf8(row.tooltip)) << row.command;
    }
    // A command without a tooltip gives an empty string, not its status text.
    EXPECT_TRUE(TooltipPrompt(CmdLogTaskRuns).isEmpty());
    EXPECT_EQ(DocumentSubstring(0), QStringLiteral("kelvedit"));
    EXPECT_EQ(DocumentSubstring(5), QStringLiteral("Kelvedit.Document"));
    EXPECT_EQ(AppTitle(), QStringLiteral("kelvedit"));
}

} // namespace
