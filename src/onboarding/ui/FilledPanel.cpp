/*
 * Paints a rounded background in a set colour, or in the palette's base colour while none is set.
 */
#include "onboarding/ui/FilledPanel.h"

#include <QPainter>

namespace quenrow {

FilledPanel::FilledPanel(QWidget *parent)
    : QWidget(parent)
{ }

void FilledPanel::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

QColor FilledPanel::fill() const
{
    // A default-constructed QColor is invalid, which marks the fill as unset; reading the palette
    // here lets that case follow palette changes.
    return m_fill.isValid() ? m_fill : palette().color(QPalette::Base);
}

void FilledPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

} // namespace quenrow
