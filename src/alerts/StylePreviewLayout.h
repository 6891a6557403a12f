#pragma once

#include "alerts/AlertPalette.h"
#include "base/RgbaColor.h"
#include "preferences/AlertStyle.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace quenrow {

// The miniature on a style card, as plain values: a small sample desktop
// (wallpaper, a window, a tray strip, a dock) with the alert drawn over it in
// one style. Sizes are device-independent pixels; text boxes are one line
// (1.2 × the pixel size) and as wide as their column, the text centred in them.
struct StylePreviewLayout
{
    enum class Role { surface, foreground, foregroundSoft, secondary, accent, danger };
    enum class Weight { regular, semibold, bold };

    struct Shape
    {
        QRectF rect;
        double radius = 0;
        RgbaColor colour;
    };
    struct Text
    {
        QString text;
        QRectF rect;
        double pixelSize = 0;
        Weight weight = Weight::regular;
        double tracking = 0; // extra pixels between letters
        Role role = Role::foreground;
    };
    struct Pill
    {
        QRectF rect;
        Role role = Role::accent;
    };
    struct Tile
    {
        QRectF rect;
        RgbaColor top;
        RgbaColor bottom;
    };
    struct Shadow
    {
        RgbaColor colour;
        double blur = 0;
        QPointF offset;
    };
    // The spotlight style's floating card.
    struct Card
    {
        QRectF rect;
        double radius = 12;
        RgbaColor gradientTopLeft; // to the bottom-right corner
        RgbaColor gradientBottomRight;
        RgbaColor sheenTop; // to clear at the bottom edge
        RgbaColor border;
        double borderWidth = 1;
        QList<Shadow> shadows;
    };

    AlertStyle style = AlertStyle::midnight;
    QSizeF size;
    AlertPalette palette;

    // The desktop, back to front.
    QList<RgbaColor> wallpaper; // top-left to bottom-right
    QRectF window;
    double windowRadius = 6;
    RgbaColor windowBorder;
    double windowBorderWidth = 0.5;
    Shadow windowShadow;
    Shape titleBar;
    QList<Shape> titleBarButtons;
    Shape document;
    QList<Shape> documentLines;
    Shape trayStrip;
    QList<Shape> trayItems; // the mark, capsules and dots
    Shape dock; // its fill is the material's tint over the blurred desktop
    RgbaColor dockBorder;
    double dockBorderWidth = 0.5;
    QList<Tile> dockTiles;

    // The style's layer over the desktop, back to front: the blurred desktop
    // with the material's tint when frosted, then each full-size fill, then the
    // card when there is one, then the texts and pills.
    bool frosted = false;
    RgbaColor materialTint;
    QList<RgbaColor> fills;
    std::optional<Card> card;
    QList<Text> texts;
    QList<Pill> pills;

    static StylePreviewLayout forStyle(AlertStyle style, const QSizeF &size);
    RgbaColor colour(Role role) const;

    // The sample texts, whatever the calendar holds.
    static const QString kicker;
    static const QString countdown;
    static const QString title;
    static const QString startTime;
};

} // namespace quenrow
