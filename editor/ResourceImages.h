#pragma once

#include <QIcon>
#include <QImage>

#include <vector>

// The editor's bitmaps, drawn by the program itself: bitmap 128 (the
// toolbar's eleven button images), bitmap 131 (the seven tree images), bitmap
// 137 (the five images of the select-computer tree) and icon 128. Each strip holds images 16 pixels
// wide and 15 high side by side.
class ResourceImages {
public:
    static constexpr int ImageWidth = 16;
    static constexpr int ImageHeight = 15;
    static constexpr int ToolbarImageCount = 11;
    static constexpr int TreeImageCount = 7;
    static constexpr int NetworkImageCount = 5;

    // Bitmap 128 on the toolbar's light grey, which is its transparent colour.
    // Each strip can be drawn at `scale` device pixels per pixel (its device
    // pixel ratio), for screens at that scale.
    static QImage ToolbarBitmap(int scale = 1);
    // Bitmap 131 on white, which is its transparent colour.
    static QImage TreeBitmap(int scale = 1);
    // Bitmap 137 on white: a globe, a group of computers, a second group
    // picture, a single computer and an exclamation mark.
    static QImage NetworkBitmap(int scale = 1);
    // The program's icon, drawn for 32 by 32 and scaled to `size` (the
    // desktop's menu wants it at several sizes).
    static QImage ProgramIcon(int size = 32);

    // Cuts a strip into icons, making every pixel of the transparent colour
    // transparent, as an image list that is loaded with a mask colour does.
    static std::vector<QIcon> ImageList(const QImage& strip, QRgb transparent);
    // The same from one strip per scale: each icon holds a picture per scale.
    static std::vector<QIcon> ImageList(const std::vector<QImage>& strips, QRgb transparent);
    // The images at scales 1 and 2.
    static std::vector<QIcon> ToolbarImages();
    static std::vector<QIcon> TreeImages();
    static std::vector<QIcon> NetworkImages();

    static constexpr QRgb ToolbarTransparent = 0xFFC0C0C0;
    static constexpr QRgb TreeTransparent = 0xFFFFFFFF;
    static constexpr QRgb NetworkTransparent = 0xFFFFFFFF;
};
