#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;

namespace quenrow {

// The soft shadow of a rounded rectangle: the shape filled with a colour and
// blurred like a Gaussian with the given radius as its standard deviation.
class SoftShadow
{
public:
    SoftShadow(const QSizeF &shape, double cornerRadius, const QColor &colour, double radius);

    // Draws the shadow of a shape whose rectangle is `shapeRect`.
    void paint(QPainter &painter, const QRectF &shapeRect) const;

private:
    QImage m_image; // at a reduced scale; a shadow has no detail to lose
    double m_margin = 0;
};

} // namespace quenrow
