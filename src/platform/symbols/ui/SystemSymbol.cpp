/*
 * Draws named SVG resources in a single colour. paint works out the square and the device pixel
 * ratio, then asks image for a rendering, which comes from a process-wide cache or is made and
 * stored there. The cache has no lock, so its users must share one thread.
 */
#include "platform/symbols/ui/SystemSymbol.h"

#include <QFile>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace quenrow {

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// Rendered symbols by name, pixel size and colour; the few views that draw them
// ask for the same handful every second.
QHash<QString, QImage> &cache()
{
    static QHash<QString, QImage> images;
    return images;
}

} // namespace

bool SystemSymbol::exists(const QString &name)
{
    // A slash could lead to a resource outside the symbols folder, so such a name counts as
    // unknown.
    return !name.contains(u'/') && QFile::exists(resourcePath(name));
}

QImage SystemSymbol::image(const QString &name, double size, const QColor &colour,
                           qreal devicePixelRatio)
{
    // Never below one pixel, since an image of size 0 would be null. A size of 16 at a ratio of
    // 1.5 gives 24 pixels.
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    const QString key =
        QStringLiteral("%1|%2|%3").arg(name).arg(pixels).arg(colour.rgba64().toArgb32(), 0, 16);
    if (const auto found = cache().constFind(key); found != cache().constEnd())
        return *found;
    if (!exists(name))
        return {};

    QSvgRenderer renderer(resourcePath(name));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is changed further and copied into the
        // cache.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // The drawing gives the shape; the colour is the caller's.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
    }
    image.setDevicePixelRatio(devicePixelRatio);
    // Empties the whole cache instead of tracking age: with 257 images stored, the next new one
    // starts it afresh.
    if (cache().size() > 256)
        cache().clear();
    cache().insert(key, image);
    return image;
}

void SystemSymbol::paint(QPainter &painter, const QString &name, const QRectF &rect,
                         const QColor &colour)
{
    const double side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage symbol = image(name, side, colour, ratio);
    if (symbol.isNull())
        return;
    // A rect 40 wide and 20 high gives a side of 20, so the symbol starts 10 in from the left
    // edge.
    const QRectF target(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.drawImage(target, symbol);
}

} // namespace quenrow
