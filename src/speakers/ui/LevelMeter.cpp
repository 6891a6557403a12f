/*
 * Draws a horizontal level bar over a faint track. `setLevel` stores the value as given and
 * requests a repaint; `paintEvent` then derives the bar's width and colour from it.
 */
#include "speakers/ui/LevelMeter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quenrow {

namespace {

constexpr qreal cornerRadius = 3.0;

} // namespace

LevelMeter::LevelMeter(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(Height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Call it on the GUI thread, as with any widget.
void LevelMeter::setLevel(float level)
{
    m_level = level;
    update();
}

double LevelMeter::barFraction(float level)
{
    // `std::clamp` would pass NaN through, and the width would become NaN.
    if (std::isnan(level))
        return 0.0;
    return std::clamp(double(level), 0.0, 1.0);
}

QColor LevelMeter::barColour(float level)
{
    return level > HotLevel ? QColor(0xff, 0x95, 0x00) : QColor(0x34, 0xc7, 0x59);
}

QSize LevelMeter::sizeHint() const
{
    return {200, Height};
}

void LevelMeter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.6 * 0.15);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // At level 0.25 a 200-pixel widget gets a 50-pixel bar; at zero only the track is drawn.
    const qreal width = qreal(this->width()) * barFraction(m_level);
    if (width <= 0)
        return;
    painter.setBrush(barColour(m_level));
    painter.drawRoundedRect(QRectF(0, 0, width, height()), cornerRadius, cornerRadius);
}

} // namespace quenrow
