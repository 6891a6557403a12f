/*
 * Paints the symbol with QPainter on a transparent pixmap, once per requested size, and hands it
 * out as a multi-size icon or a single image.
 */
#include "platform/tray/ui/TrayIconArtwork.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace quenrow {

namespace {

// A rounded calendar sheet whose face is a clock at five to the hour.
QPixmap draw(int size, const QColor &ink)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so the background has to be cleared before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below use a 32 by 32 grid; at size 16 the factor is 0.5 and the 2.4 pen comes out
    // 1.2 pixels wide.
    painter.scale(size / 32.0, size / 32.0);

    const QColor accent(0xff, 0x8a, 0x3d);

    QPen pen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(4, 6, 24, 22), 5, 5);
    painter.drawLine(QPointF(10, 3.5), QPointF(10, 8.5));
    painter.drawLine(QPointF(22, 3.5), QPointF(22, 8.5));

    painter.drawEllipse(QPointF(16, 18), 6.5, 6.5);
    pen.setWidthF(2.0);
    painter.setPen(pen);
    painter.drawLine(QPointF(16, 18), QPointF(16, 14));
    // This hand keeps its fixed accent on every theme; the rest follows ink.
    painter.setPen(QPen(accent, 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, 18), QPointF(13.2, 15.6));
    return pixmap;
}

} // namespace

QIcon TrayIconArtwork::icon(const QColor &ink)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(draw(size, ink));
    return icon;
}

QImage TrayIconArtwork::image(int size, const QColor &ink)
{
    return draw(size, ink).toImage();
}

QColor TrayIconArtwork::paletteInk()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

} // namespace quenrow
