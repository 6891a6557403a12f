/*
 * Draws a filled circle in a colour that is parsed once, at construction.
 */
#include "calendar/ui/CalendarDot.h"

#include <QPainter>

namespace quenrow {

CalendarDot::CalendarDot(const QString &colorName, QWidget *parent)
    : QWidget(parent)
    , m_colour(colourFor(colorName))
{
    setFixedSize(diameter, diameter);
}

QColor CalendarDot::colourFor(const QString &colorName)
{
    const QColor colour = QColor::fromString(colorName);
    // An unknown or empty name gives an invalid QColor, which is replaced here so that the brush
    // gets a real colour.
    return colour.isValid() ? colour : QColor(0x8e, 0x8e, 0x93);
}

void CalendarDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An outline would add to the circle, which already fills the widget.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    painter.drawEllipse(QRectF(rect()));
}

} // namespace quenrow
