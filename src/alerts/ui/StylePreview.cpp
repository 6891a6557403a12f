/*
 * Paints a small sample desktop and lays an alert style over it. renderDesktop() draws wallpaper,
 * window, tray and dock from a StylePreviewLayout; paintStyleLayer() then adds the frosting,
 * fills, card, texts and pills on a copy. Coordinates are device-independent throughout, and the
 * image's device pixel ratio scales them to real pixels. image() keeps finished miniatures and
 * bare desktops in one shared hash without a lock, while render() goes through the same painting
 * steps without touching it.
 */
#include "alerts/ui/StylePreview.h"

#include "alerts/StylePreviewLayout.h"
#include "platform/windows/ui/BackdropBlur.h"

#include <QApplication>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quenrow {

namespace {

using Layout = StylePreviewLayout;

QColor qcolour(const RgbaColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue),
                            float(colour.alpha));
}

// The pixel buffer is the logical size times the ratio: 208 x 130 at 1.5 becomes 312 x 195. A new
// QImage holds undefined pixels, so it has to be cleared before anything translucent is painted on
// it.
QImage blankImage(const QSizeF &size, qreal devicePixelRatio)
{
    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

// The frosted copy of `image`, as large as the original. The glass alert's blur
// works on a copy 8 times smaller; at a 320-pixel preview a radius of one small
// pixel per device pixel ratio gives the soft look of thin glass.
QImage frosted(const QImage &image)
{
    // Ratios are rounded to whole pixels, so 1.25 gives 1 and 1.5 gives 2; the lower bound keeps a
    // radius of at least 1.
    const int radius = std::max(1, int(std::lround(image.devicePixelRatio())));
    QImage small = BackdropBlur::blur(image, radius, 2);
    return small;
}

// Leaves the painter with no pen and the shape's brush, so callers that stroke a border afterwards
// have to set both again.
void fillShape(QPainter &painter, const Layout::Shape &shape)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolour(shape.colour));
    if (shape.radius > 0)
        painter.drawRoundedRect(shape.rect, shape.radius, shape.radius);
    else
        painter.drawRect(shape.rect);
}

// A soft shadow of a rounded rectangle: rings of falling strength out to the blur.
void paintShadow(QPainter &painter, const QRectF &rect, double radius, const Layout::Shadow &shadow)
{
    // The rings are filled shapes that overlap, so the strength adds up towards the middle. With a
    // blur of 10 they grow by 6, 5, 4, 3, 2 and 1. A colour alpha of 0.3 gives each ring 0.08, and
    // about 0.39 where all six lie on top of each other.
    constexpr int rings = 6;
    QColor colour = qcolour(shadow.colour);
    colour.setAlphaF(colour.alphaF() / rings * 1.6f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const QRectF base = rect.translated(shadow.offset);
    for (int i = 0; i < rings; ++i) {
        const double grow = shadow.blur * (rings - i) / rings * 0.6;
        painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), radius + grow,
                                radius + grow);
    }
}

// The blurred image is stretched over the whole miniature and only the clip picks out the shape,
// so the blur stays in line with the desktop beneath it. IntersectClip respects a clip the caller
// has already set.
void drawFrosted(QPainter &painter, const QImage &blurred, const QSizeF &size,
                 const QPainterPath &shape)
{
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), size), blurred);
    painter.restore();
}

QPainterPath roundedPath(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void paintWindow(QPainter &painter, const Layout &layout)
{
    // The shadow reaches beyond the window, so it is painted before the clip is set.
    paintShadow(painter, layout.window, layout.windowRadius, layout.windowShadow);
    const QPainterPath outline = roundedPath(layout.window, layout.windowRadius);
    painter.save();
    // The clip gives the title bar and document the window's rounded corners, whatever corners
    // their own shapes have.
    painter.setClipPath(outline, Qt::IntersectClip);
    fillShape(painter, layout.titleBar);
    fillShape(painter, layout.document);
    for (const Layout::Shape &shape : layout.titleBarButtons)
        fillShape(painter, shape);
    for (const Layout::Shape &shape : layout.documentLines)
        fillShape(painter, shape);
    painter.restore();
    // Half the pen's width: a border 1 wide, inset by 0.5, stays wholly inside the window's edge.
    const double inset = layout.windowBorderWidth / 2;
    painter.setPen(QPen(qcolour(layout.windowBorder), layout.windowBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(layout.window.adjusted(inset, inset, -inset, -inset),
                            layout.windowRadius - inset, layout.windowRadius - inset);
}

// `behind` has to be a separate image from the one being painted. The dock's own fill goes over
// the blur and must be translucent for the glass to show through.
void paintDock(QPainter &painter, const Layout &layout, const QImage &behind)
{
    const QRectF &rect = layout.dock.rect;
    drawFrosted(painter, frosted(behind), layout.size, roundedPath(rect, layout.dock.radius));
    fillShape(painter, layout.dock);
    const double inset = layout.dockBorderWidth / 2;
    painter.setPen(QPen(qcolour(layout.dockBorder), layout.dockBorderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), layout.dock.radius - inset,
                            layout.dock.radius - inset);
    // The border's pen is still set here and would outline each tile.
    painter.setPen(Qt::NoPen);
    for (const Layout::Tile &tile : layout.dockTiles) {
        QLinearGradient gradient(tile.rect.topLeft(), tile.rect.bottomLeft());
        gradient.setColorAt(0, qcolour(tile.top));
        gradient.setColorAt(1, qcolour(tile.bottom));
        painter.setBrush(gradient);
        painter.drawRoundedRect(tile.rect, 3, 3);
    }
}

// Painted from the back forwards: shadows, the diagonal body gradient, a sheen that fades out
// towards the bottom, then the border inset by half its width.
void paintCard(QPainter &painter, const Layout::Card &card)
{
    for (const Layout::Shadow &shadow : card.shadows)
        paintShadow(painter, card.rect, card.radius, shadow);
    painter.setPen(Qt::NoPen);
    QLinearGradient body(card.rect.topLeft(), card.rect.bottomRight());
    body.setColorAt(0, qcolour(card.gradientTopLeft));
    body.setColorAt(1, qcolour(card.gradientBottomRight));
    painter.setBrush(body);
    painter.drawRoundedRect(card.rect, card.radius, card.radius);
    QLinearGradient sheen(card.rect.topLeft(), card.rect.bottomLeft());
    sheen.setColorAt(0, qcolour(card.sheenTop));
    sheen.setColorAt(1, Qt::transparent);
    painter.setBrush(sheen);
    painter.drawRoundedRect(card.rect, card.radius, card.radius);
    const double inset = card.borderWidth / 2;
    painter.setPen(QPen(qcolour(card.border), card.borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(card.rect.adjusted(inset, inset, -inset, -inset), card.radius - inset,
                            card.radius - inset);
}

QFont textFont(const Layout::Text &text)
{
    // Sized in device-independent pixels, so the miniature looks the same under
    // every font setting; the bold system face stands in for a rounded design.
    QFont font = QApplication::font();
    font.setPixelSize(int(std::lround(text.pixelSize)));
    switch (text.weight) {
    case Layout::Weight::regular:
        font.setWeight(QFont::Normal);
        break;
    case Layout::Weight::semibold:
        font.setWeight(QFont::DemiBold);
        break;
    case Layout::Weight::bold:
        font.setWeight(QFont::Bold);
        break;
    }
    // Zero or negative tracking leaves the font's normal spacing.
    if (text.tracking > 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, text.tracking);
    return font;
}

// Takes the unpainted desktop separately because the frosting blurs that image, not the painter's
// target. The order is from back to front: blur, tint, fills, card, texts, pills.
void paintStyleLayer(QPainter &painter, const Layout &layout, const QImage &desktop)
{
    const QRectF whole(QPointF(0, 0), layout.size);
    if (layout.frosted) {
        QPainterPath all;
        all.addRect(whole);
        drawFrosted(painter, frosted(desktop), layout.size, all);
        painter.fillRect(whole, qcolour(layout.materialTint));
    }
    for (const RgbaColor &fill : layout.fills)
        painter.fillRect(whole, qcolour(fill));
    if (layout.card)
        paintCard(painter, *layout.card);
    for (const Layout::Text &text : layout.texts) {
        painter.setFont(textFont(text));
        painter.setPen(qcolour(layout.colour(text.role)));
        // Text wider or taller than its rectangle runs over the edges instead of being cut.
        painter.drawText(text.rect, Qt::AlignCenter | Qt::TextDontClip, text.text);
    }
    painter.setPen(Qt::NoPen);
    for (const Layout::Pill &pill : layout.pills) {
        painter.setBrush(qcolour(layout.colour(pill.role)));
        // Half the height makes the ends semicircles: a pill 20 high gets a radius of 10.
        const double radius = pill.rect.height() / 2;
        painter.drawRoundedRect(pill.rect, radius, radius);
    }
}

} // namespace

QImage StylePreview::renderDesktop(const StylePreviewLayout &layout, qreal devicePixelRatio)
{
    QImage image = blankImage(layout.size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colours are spread evenly from the top left to the bottom right corner: three land at 0,
    // 0.5 and 1. The max() avoids dividing by zero when there is one colour.
    QLinearGradient wallpaper(QPointF(0, 0), QPointF(layout.size.width(), layout.size.height()));
    for (int i = 0; i < layout.wallpaper.size(); ++i)
        wallpaper.setColorAt(double(i) / std::max(1, int(layout.wallpaper.size()) - 1),
                             qcolour(layout.wallpaper[i]));
    painter.fillRect(QRectF(QPointF(0, 0), layout.size), wallpaper);
    paintWindow(painter, layout);
    fillShape(painter, layout.trayStrip);
    for (const Layout::Shape &item : layout.trayItems)
        fillShape(painter, item);
    painter.end();

    // The dock's glass shows what lies behind it, so the rest is drawn first.
    const QImage behind = image.copy();
    painter.begin(&image);
    // begin() resets the painter's state, so the hint set earlier no longer applies.
    painter.setRenderHint(QPainter::Antialiasing);
    paintDock(painter, layout, behind);
    return image;
}

namespace {

// Works on a copy because `desktop` is still needed intact, both as the source of the blur and, in
// image(), as the cached base for other styles.
QImage paintedOver(const QImage &desktop, const StylePreviewLayout &layout)
{
    QImage image = desktop.copy();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintStyleLayer(painter, layout, desktop);
    return image;
}

QHash<QString, QImage> &cache()
{
    static QHash<QString, QImage> images;
    return images;
}

QString cacheKey(const QString &what, const QSize &size, qreal devicePixelRatio)
{
    return what + u'/' + QString::number(size.width()) + u'x' + QString::number(size.height())
        + u'@' + QString::number(devicePixelRatio);
}

} // namespace

QImage StylePreview::render(const StylePreviewLayout &layout, qreal devicePixelRatio)
{
    return paintedOver(renderDesktop(layout, devicePixelRatio), layout);
}

// An empty size gives a null image and is not cached. Once the hash holds 64 entries it is emptied
// before painting, shared desktops included, so the next call for another style or size paints
// again.
QImage StylePreview::image(AlertStyle style, const QSize &size, qreal devicePixelRatio)
{
    if (size.isEmpty())
        return {};
    const QString key = cacheKey(rawValue(style), size, devicePixelRatio);
    QHash<QString, QImage> &images = cache();
    const auto found = images.constFind(key);
    if (found != images.constEnd())
        return *found;
    // A window dragged through many sizes leaves many; they are cheap to paint again.
    if (images.size() >= 64)
        images.clear();
    const StylePreviewLayout layout = StylePreviewLayout::forStyle(style, size);
    // The four styles share one desktop: painted once for them all.
    const QString desktopKey = cacheKey(QStringLiteral("desktop"), size, devicePixelRatio);
    // value() gives a null image for a missing key. The stored desktop comes from whichever style
    // asked first, so the desktop part of the layout may depend on the size but not on the style.
    QImage desktop = images.value(desktopKey);
    if (desktop.isNull()) {
        desktop = renderDesktop(layout, devicePixelRatio);
        images.insert(desktopKey, desktop);
    }
    const QImage painted = paintedOver(desktop, layout);
    images.insert(key, painted);
    return painted;
}

// Images already handed out stay valid, since QImage shares its pixels by reference count.
void StylePreview::clearCache()
{
    cache().clear();
}

} // namespace quenrow
