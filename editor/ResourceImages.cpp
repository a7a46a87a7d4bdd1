/*
 * Paints the toolbar, tree and network pictures and the program icon in code. Strip prepares a
 * painter for each cell, scaled, moved and clipped, and the drawing functions work on it in the
 * pixels of the design. ImageList then cuts the strips into cells, clears the background colour
 * and joins the pictures of one index at different scales in one icon. The index ties it all
 * together: a case number in a bitmap function is also the cell's place in the strip and the
 * icon's place in the list.
 */
#include "editor/ResourceImages.h"

#include <QPainter>
#include <QPixmap>

namespace {

// The colours the drawings share. A pixel drawn in a strip's transparent colour is cleared by
// ImageList along with the background, so these values and the transparent ones must be chosen
// together.
const QColor Black(0, 0, 0);
const QColor White(255, 255, 255);
const QColor Grey(0xC0, 0xC0, 0xC0);
const QColor DarkGrey(0x80, 0x80, 0x80);
const QColor Navy(0, 0, 0x80);
const QColor Blue(0, 0, 0xFF);
const QColor DarkGreen(0, 0x80, 0);
const QColor Green(0, 0xC0, 0);
const QColor DarkRed(0x80, 0, 0);
const QColor Red(0xE0, 0, 0);
const QColor Yellow(0xFF, 0xFF, 0);
const QColor Teal(0, 0x80, 0x80);
const QColor Brown(0x80, 0x50, 0x10);
const QColor Paper(0xFF, 0xFF, 0xE8);

// Sets the pixels marked '#' of a small picture, its top left corner at x, y.
void Pixels(QPainter& p, int x, int y, std::initializer_list<const char*> rows, const QColor& c) {
    int row = 0;
    for (const char* line : rows) {
        // Each row is read to its own end, so rows may differ in length; any character but '#'
        // leaves the pixel below as it was.
        for (int col = 0; line[col] != '\0'; ++col) {
            if (line[col] == '#') {
                p.fillRect(x + col, y + row, 1, 1, c);
            }
        }
        ++row;
    }
}

// An outlined rectangle covering exactly w by h pixels.
void Box(QPainter& p, int x, int y, int w, int h, const QColor& fill, const QColor& edge) {
    // The whole area gets the edge colour and the inside is then painted over it, one pixel in
    // from each side. A box of 12 by 9 thus has an inside of 10 by 7, and no pen width adds to its
    // size.
    p.fillRect(x, y, w, h, edge);
    p.fillRect(x + 1, y + 1, w - 2, h - 2, fill);
}

// The screen takes rows 1 to 9 and the base rows 11 to 13, with the neck in row 10 between them.
// The toolbar, tree and network strips all use this picture, so a change shows in each.
void DrawComputer(QPainter& p) {
    Box(p, 2, 1, 12, 9, Grey, Black);
    p.fillRect(4, 3, 8, 5, Teal);
    p.fillRect(6, 10, 4, 1, Black);
    Box(p, 2, 11, 12, 3, Grey, Black);
    p.fillRect(10, 12, 2, 1, Green);
}

void DrawDiskette(QPainter& p) {
    // The later rectangles cover parts of the earlier ones, so their order matters.
    Box(p, 1, 1, 14, 13, Navy, Black);
    p.fillRect(4, 2, 8, 5, White);
    p.fillRect(5, 3, 6, 1, DarkGrey);
    p.fillRect(5, 5, 6, 1, DarkGrey);
    p.fillRect(4, 9, 8, 4, Grey);
    p.fillRect(5, 10, 2, 2, Navy);
}

void DrawSheet(QPainter& p, int x, int y) {
    Box(p, x, y, 8, 10, White, Black);
    // The lines fall in rows 2, 4, 6 and 8 of the sheet, the last just above the bottom edge in
    // row 9.
    for (int line = 2; line < 9; line += 2) {
        p.fillRect(x + 2, y + line, 4, 1, Navy);
    }
}

// `text` colours both the prompt mark and the line beside it, so that a caller can tell two states
// apart by colours alone.
void DrawCommandPrompt(QPainter& p, const QColor& text, const QColor& body) {
    Box(p, 1, 2, 14, 11, body, Black);
    p.fillRect(2, 3, 12, 2, Navy);
    Pixels(p, 3, 6, {"#...", ".#..", "..#.", ".#..", "#..."}, text);
    p.fillRect(8, 10, 4, 1, text);
}

void DrawDisc(QPainter& p, const QColor& fill, const QColor& edge) {
    // Smoothed edges would mix with the strip's background, and the mixed pixels, no longer equal
    // to the transparent colour, would remain as a fringe around the disc.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(edge);
    p.setBrush(fill);
    p.drawEllipse(2, 1, 11, 11);
    p.setPen(Qt::NoPen);
    // The highlight is derived from the fill, so it suits a disc of whatever colour is passed.
    p.fillRect(5, 3, 2, 2, fill.lighter(160));
    p.setBrush(Qt::NoBrush);
}

void DrawCalendar(QPainter& p) {
    Box(p, 1, 1, 14, 13, Paper, Black);
    p.fillRect(2, 2, 12, 3, Red);
    p.fillRect(4, 0, 1, 3, Black);
    p.fillRect(11, 0, 1, 3, Black);
    // Rows 6, 8, 10 and 12 with columns 3, 5, 7, 9 and 11 make twenty dots, all inside the box.
    for (int y = 6; y <= 12; y += 2) {
        for (int x = 3; x <= 12; x += 2) {
            p.fillRect(x, y, 1, 1, Navy);
        }
    }
}

void DrawClock(QPainter& p) {
    p.setPen(Black);
    p.setBrush(Paper);
    p.drawEllipse(1, 0, 13, 13);
    p.setBrush(Qt::NoBrush);
    p.fillRect(7, 1, 1, 1, Black);
    p.fillRect(7, 12, 1, 1, Black);
    p.fillRect(2, 6, 1, 1, Black);
    p.fillRect(12, 6, 1, 1, Black);
    // The two hands share the pixel at 7, 6: one runs up to row 3, the other right to column 10.
    p.fillRect(7, 3, 1, 4, Navy);
    p.fillRect(7, 6, 4, 1, Navy);
}

// A small computer, its screen's top left corner at x, y: 7 by 8 pixels.
void DrawSmallComputer(QPainter& p, int x, int y, const QColor& screen) {
    Box(p, x, y, 7, 5, Grey, Black);
    p.fillRect(x + 1, y + 1, 5, 3, screen);
    p.fillRect(x + 3, y + 5, 1, 1, Black);
    Box(p, x, y + 6, 7, 2, Grey, Black);
}

void DrawGlobe(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Navy);
    p.setBrush(Blue);
    p.drawEllipse(1, 0, 13, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::NoBrush);
    // The land is laid over the finished disc and takes columns 3 to 11 and rows 2 to 10.
    Pixels(p, 3, 2,
           {"..###....", ".#####...", "..####..#", "...##..##", "....#..##", ".....#.#.",
            "......#..", "....##...", "....#...."},
           Green);
    p.fillRect(7, 13, 2, 1, Black);
    p.fillRect(4, 14, 8, 1, Black);
}

void DrawExclamation(QPainter& p) {
    Pixels(p, 1, 1,
           {"......##......", ".....####.....", ".....####.....", "....######....",
            "....######....", "...########...", "...########...", "..##########..",
            "..##########..", ".############.", ".############.", "##############",
            "##############"},
           Yellow);
    // The mark stands in columns 7 and 8, right below the triangle's tip, which is at 6 and 7 in
    // its pattern and is moved by 1. The row of dots leaves the yellow showing between the stroke
    // and the point.
    Pixels(p, 7, 4, {"##", "##", "##", "##", "##", "..", "##", "##"}, Black);
}

// Draws each image on its own cell of a strip filled with the background,
// `scale` device pixels to a pixel of the design, so that a screen at that
// scale gets a picture drawn for it rather than one enlarged.
template <typename Painter>
QImage Strip(int count, const QColor& background, int scale, Painter paint) {
    // The image is measured in device pixels, unlike the drawings: at scale 2 it is twice as wide
    // and twice as high as the design.
    QImage strip(count * ResourceImages::ImageWidth * scale, ResourceImages::ImageHeight * scale,
                 QImage::Format_RGB32);
    strip.fill(background);
    QPainter p(&strip);
    p.scale(scale, scale);
    for (int index = 0; index < count; ++index) {
        // Each cell starts from the same state. Without the restore the moves would add up,
        // putting index 2 in cell 3 (0 + 1 + 2), and one picture's pen and brush would carry over
        // to the next.
        p.save();
        p.translate(index * ResourceImages::ImageWidth, 0);
        // The clip is set after the move, so it is relative to the cell, and it keeps a drawing
        // from spilling into its neighbour.
        p.setClipRect(0, 0, ResourceImages::ImageWidth, ResourceImages::ImageHeight);
        paint(p, index);
        p.restore();
    }
    p.end();
    // The ratio is set only once painting is over. Qt scales a painter on an image with a ratio by
    // itself, so with the call to scale above, a ratio of 2 would enlarge the drawing four times.
    strip.setDevicePixelRatio(scale);
    return strip;
}

} // namespace

QImage ResourceImages::ToolbarBitmap(int scale) {
    return Strip(ToolbarImageCount, QColor::fromRgb(ToolbarTransparent), scale,
                 [](QPainter& p, int i) {
                     // An index without a case leaves its cell in the background colour, which
                     // ImageList turns into an empty picture.
                     switch (i) {
                     case 0:
                         DrawDiskette(p);
                         break;
                     case 1:
                         p.fillRect(6, 2, 3, 11, DarkGreen);
                         p.fillRect(2, 6, 11, 3, DarkGreen);
                         break;
                     case 2:
                         p.fillRect(2, 6, 11, 3, DarkRed);
                         break;
                     case 3:
                         Pixels(p, 4, 2,
                                {"#.......", "##......", "###.....", "####....", "#####...",
                                 "######..", "#######.", "######..", "#####...", "####....",
                                 "###.....", "##......", "#......."},
                                DarkGreen);
                         break;
                     case 4:
                         Box(p, 3, 3, 9, 9, DarkRed, Black);
                         break;
                     case 5:
                         Box(p, 3, 3, 4, 9, Blue, Black);
                         Box(p, 9, 3, 4, 9, Blue, Black);
                         break;
                     case 6:
                         DrawSheet(p, 1, 1);
                         // The second sheet, five pixels to the right and three down, is drawn
                         // last and so lies in front of the first.
                         DrawSheet(p, 6, 4);
                         break;
                     case 7:
                         Box(p, 1, 2, 10, 12, Brown, Black);
                         Box(p, 3, 1, 6, 3, Grey, Black);
                         DrawSheet(p, 7, 5);
                         break;
                     case 8:
                         DrawComputer(p);
                         break;
                     case 9:
                         // The entry's history: a clock with an arrow back in time.
                         DrawClock(p);
                         // The arrow comes after the clock, so that it covers the clock's lower
                         // left part.
                         Pixels(p, 0, 9, {"..#", ".##", "###", ".##", "..#"}, DarkGreen);
                         break;
                     case 10:
                         Pixels(p, 4, 2,
                                {".#####.", "##...##", ".....##", "....##.", "...##..", "...##..",
                                 ".......", "...##..", "...##.."},
                                Navy);
                         break;
                     }
                 });
}

QImage ResourceImages::TreeBitmap(int scale) {
    return Strip(TreeImageCount, QColor::fromRgb(TreeTransparent), scale, [](QPainter& p, int i) {
        // Cases 1 and 2 share one shape and differ only in colour, and so do cases 3 and 4.
        switch (i) {
        case 0:
            DrawComputer(p);
            break;
        case 1:
            DrawDisc(p, Green, DarkGreen);
            break;
        case 2:
            DrawDisc(p, Red, DarkRed);
            break;
        case 3:
            DrawCommandPrompt(p, Blue, Grey);
            break;
        case 4:
            DrawCommandPrompt(p, Yellow, Red);
            break;
        case 5:
            DrawCalendar(p);
            break;
        case 6:
            DrawClock(p);
            break;
        }
    });
}

QImage ResourceImages::NetworkBitmap(int scale) {
    return Strip(NetworkImageCount, QColor::fromRgb(NetworkTransparent), scale,
                 [](QPainter& p, int i) {
                     switch (i) {
                     case 0:
                         DrawGlobe(p);
                         break;
                     case 1:
                         DrawSmallComputer(p, 0, 0, Teal);
                         DrawSmallComputer(p, 8, 3, Teal);
                         // The line leaves below the first computer in column 3, runs along row 13
                         // and rises in column 11 to the second. Both columns are the middle of a
                         // computer, 0 + 3 and 8 + 3, so they must move with it.
                         p.fillRect(3, 9, 1, 4, Black);
                         p.fillRect(3, 13, 9, 1, Black);
                         p.fillRect(11, 11, 1, 2, Black);
                         break;
                     case 2:
                         DrawSmallComputer(p, 0, 0, Navy);
                         DrawSmallComputer(p, 8, 0, Navy);
                         DrawSmallComputer(p, 4, 7, Navy);
                         break;
                     case 3:
                         DrawComputer(p);
                         break;
                     case 4:
                         DrawExclamation(p);
                         break;
                     }
                 });
}

QImage ResourceImages::ProgramIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    // Smoothing does no harm here: the image has an alpha channel and starts out clear, so no
    // background colour has to be matched afterwards.
    p.setRenderHint(QPainter::Antialiasing, true);
    // The icon is designed on a grid of 32 by 32. The division is in floating point, so a size of
    // 48 gives a scale of 1.5 and not 1.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(Black, 1));
    p.setBrush(Grey);
    // The half positions put a pen one unit wide on whole pixels at size 32: an edge centred on
    // 1.5 covers 1 to 2.
    p.drawRoundedRect(QRectF(1.5, 3.5, 29, 22), 2, 2);
    p.fillRect(4, 6, 24, 16, Navy);
    p.setBrush(Paper);
    p.drawEllipse(QRectF(12.5, 10.5, 18, 18));
    p.setPen(QPen(Navy, 2));
    // Both hands start at 21.5, 19.5, the centre of the clock face: 12.5 + 9 and 10.5 + 9.
    p.drawLine(QPointF(21.5, 19.5), QPointF(21.5, 13.5));
    p.drawLine(QPointF(21.5, 19.5), QPointF(26, 19.5));
    p.setPen(QPen(Yellow, 2));
    p.drawLine(QPointF(6, 9), QPointF(9, 12));
    p.drawLine(QPointF(9, 12), QPointF(6, 15));
    return icon;
}

std::vector<QIcon> ResourceImages::ImageList(const QImage& strip, QRgb transparent) {
    return ImageList(std::vector<QImage>{strip}, transparent);
}

std::vector<QIcon> ResourceImages::ImageList(const std::vector<QImage>& strips, QRgb transparent) {
    std::vector<QIcon> icons;
    if (strips.empty()) {
        return icons;
    }
    // The width is in device pixels, so the strip at scale 1 must come first; one at scale 2 would
    // give twice the count. The other strips must hold as many cells.
    const int count = strips.front().width() / ImageWidth;
    for (int index = 0; index < count; ++index) {
        // A node shows the same picture selected and unselected.
        QIcon icon;
        for (const QImage& strip : strips) {
            const int scale = qRound(strip.devicePixelRatio());
            // The cell's place is in device pixels too: index 3 at scale 2 starts six image widths
            // in. The strip's format has no alpha, so the copy is converted to one that can hold
            // clear pixels.
            QImage cell =
                strip.copy(index * ImageWidth * scale, 0, ImageWidth * scale, ImageHeight * scale)
                    .convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < cell.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(cell.scanLine(y));
                for (int col = 0; col < cell.width(); ++col) {
                    // Alpha is forced to full on both sides, so that only the colours are compared
                    // and `transparent` may come with or without its alpha.
                    if ((line[col] | 0xFF000000) == (transparent | 0xFF000000)) {
                        line[col] = 0;
                    }
                }
            }
            // The ratio tells the icon which screen scale this picture was drawn for.
            cell.setDevicePixelRatio(scale);
            QPixmap pixmap = QPixmap::fromImage(cell);
            icon.addPixmap(pixmap, QIcon::Normal);
            // Without a picture of its own, the selected state would get one that Qt derives from
            // the normal one, often tinted.
            icon.addPixmap(pixmap, QIcon::Selected);
        }
        icons.push_back(icon);
    }
    return icons;
}

std::vector<QIcon> ResourceImages::ToolbarImages() {
    // The strip at scale 1 leads, as ImageList counts the cells by it.
    return ImageList({ToolbarBitmap(1), ToolbarBitmap(2)}, ToolbarTransparent);
}

std::vector<QIcon> ResourceImages::TreeImages() {
    return ImageList({TreeBitmap(1), TreeBitmap(2)}, TreeTransparent);
}

std::vector<QIcon> ResourceImages::NetworkImages() {
    return ImageList({NetworkBitmap(1), NetworkBitmap(2)}, NetworkTransparent);
}
