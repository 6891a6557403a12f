/*
 * Renders a shadow once, in the constructor, and stretches the stored image over the target on
 * each paint. The shape is drawn into a reduced alpha mask, boxBlur softens the mask along rows
 * and columns, and the colour is then cut to it. Both halves depend on the same margin around the
 * shape, which leaves the blur room to fade out.
 */
#include "platform/windows/ui/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <vector>

namespace quenrow {

namespace {

// One stored pixel covers 4 × 4 units of the shape. The image size, the drawing and the blur must
// all use this factor to stay in proportion.
constexpr double scale = 0.25;

// One pass of a running-sum box blur over the alpha channel, along rows or columns.
void boxBlur(QImage &alpha, int radius, bool horizontal)
{
    const int width = alpha.width();
    const int height = alpha.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<int> source(size_t(length), 0);
    const int window = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) -> uchar & {
            return horizontal ? alpha.scanLine(line)[i] : alpha.scanLine(i)[line];
        };
        for (int i = 0; i < length; ++i)
            source[size_t(i)] = at(i);
        int sum = 0;
        // Pixels outside the image count as 0 while the divisor stays the full window, so the
        // alpha falls off towards the borders.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? source[size_t(i)] : 0;
        for (int i = 0; i < length; ++i) {
            at(i) = uchar(sum / window);
            const int out = i - radius;
            const int in = i + radius + 1;
            if (out >= 0)
                sum -= source[size_t(out)];
            if (in < length)
                sum += source[size_t(in)];
        }
    }
}

} // namespace

SoftShadow::SoftShadow(const QSizeF &shape, double cornerRadius, const QColor &colour,
                       double radius)
    : m_margin(3 * radius)
{
    const QSizeF full = shape + QSizeF(2 * m_margin, 2 * m_margin);
    // The lower limit of one pixel keeps the image valid for an empty shape with no radius.
    QImage alpha(std::max(1, int(std::ceil(full.width() * scale))),
                 std::max(1, int(std::ceil(full.height() * scale))), QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(m_margin, m_margin), shape), cornerRadius, cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    // Three box passes approach a Gaussian with this standard deviation.
    const double sigma = radius * scale;
    // A box of width w has variance (w² - 1) / 12, so three passes give (w² - 1) / 4; solving for
    // sigma² with w = 2r + 1 yields this. A radius of 16 gives sigma 4, then (√65 - 1) / 2 = 3.53,
    // rounded to 4.
    const int boxRadius = std::max(0, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, boxRadius, true);
        boxBlur(alpha, boxRadius, false);
    }

    m_image = QImage(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    m_image.fill(colour);
    QPainter painter(&m_image);
    // DestinationIn multiplies the fill by the mask's alpha, so a translucent colour keeps its own
    // opacity as well.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.drawImage(0, 0, alpha);
}

void SoftShadow::paint(QPainter &painter, const QRectF &shapeRect) const
{
    // With radius 16 the margin is 48: a 200 × 100 shape is painted over 296 × 196 from an image
    // of 74 × 49.
    const QRectF target = shapeRect.adjusted(-m_margin, -m_margin, m_margin, m_margin);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_image);
    painter.restore();
}

} // namespace quenrow
