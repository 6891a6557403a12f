#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace quenrow {

// The named symbols views draw ("calendar", "video.fill", ...). The names are
// the familiar system symbol names; the drawings are our own SVG files, drawn
// in a single colour like a glyph of text.
class SystemSymbol
{
public:
    static bool exists(const QString &name);
    // The symbol filling a square of `size` device-independent pixels; a null
    // image for an unknown name.
    static QImage image(const QString &name, double size, const QColor &colour,
                        qreal devicePixelRatio = 1);
    // Draws the symbol centred in `rect`, as large as fits.
    static void paint(QPainter &painter, const QString &name, const QRectF &rect,
                      const QColor &colour);

    SystemSymbol() = delete;
};

} // namespace quenrow
