#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// Converts dialog-template units to pixels the way the platform lays out a
// dialog: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height. The average width is that
// of the 52 Latin letters, rounded, as the platform measures it.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    // "MS Sans Serif" 8 point, the font of the editor's dialog templates.
    static QFont TemplateFont();

    int BaseWidth() const { return m_baseWidth; }
    int BaseHeight() const { return m_baseHeight; }

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

private:
    int m_baseWidth;  // average character width in pixels
    int m_baseHeight; // character cell height in pixels
};
