/*
 * Fills the widget's whole rectangle with a single colour, rounding the corners and drawing no
 * outline.
 */
#include "settings/ui/RoundedPanel.h"

#include <QPainter>

namespace quenrow {

RoundedPanel::RoundedPanel(const QColor &fill, int radius, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_radius(radius)
{ }

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The palette is read at each paint, so the fallback follows a palette change.
    painter.setBrush(m_fill.isValid() ? m_fill : palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

} // namespace quenrow
