/*
 * Measures and paints one short text on a filled rounded rectangle. setChip() stores the content
 * and drops the cached width when the text differs; textWidth() measures again at the next
 * request. sizeHint() and shownText() share that figure, so a chip given its hinted width shows
 * its text whole. Colours are read from the stored chip while painting, so a change of colour
 * alone needs a repaint but no new layout.
 */
#include "assistant/ui/PanelChip.h"

#include "assistant/InlineMarkdown.h"
#include "assistant/ui/PanelStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quenrow {

namespace {

constexpr qreal ChipRadius = 3;

} // namespace

PanelChip::PanelChip(int pixelSize, QMargins padding, QWidget *parent)
    : QAbstractButton(parent)
    , m_padding(padding)
{
    setFont(PanelStyle::fixedFont(pixelSize, QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setClickable(false);
}

void PanelChip::setChip(const ResponseAssistantViewModel::Chip &chip)
{
    // Compared before m_chip is overwritten; afterwards the two texts would be equal and the old
    // width would stay.
    const bool resized = chip.text != m_chip.text;
    m_chip = chip;
    if (resized)
        m_textWidth.reset();
    // Names and badges come from profiles the user typed and may hold markup.
    setToolTip(InlineMarkdown::plainTooltip(chip.tooltip));
    setAccessibleName(chip.accessibleName);
    if (resized)
        updateGeometry();
    update();
}

void PanelChip::setClickable(bool clickable)
{
    // With this attribute a press goes to the widget beneath the chip, which is how a drag can
    // start on it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !clickable);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

int PanelChip::textWidth() const
{
    // Rounded up: an advance of 41.2 becomes 42, so a fraction of a pixel cannot cause elision.
    if (!m_textWidth)
        m_textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_chip.text)));
    return *m_textWidth;
}

QString PanelChip::shownText() const
{
    // Negative when the chip is narrower than its padding; the elision below then gets 0.
    const int room = width() - m_padding.left() - m_padding.right();
    if (room >= textWidth())
        return m_chip.text;
    return fontMetrics().elidedText(m_chip.text, Qt::ElideMiddle, std::max(room, 0));
}

QColor PanelChip::textColour() const
{
    return PanelStyle::color(m_chip.colour);
}

QColor PanelChip::fillColour() const
{
    return PanelStyle::color(m_chip.fill());
}

QSize PanelChip::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {textWidth() + m_padding.left() + m_padding.right(),
            metrics.height() + m_padding.top() + m_padding.bottom()};
}

QSize PanelChip::minimumSizeHint() const
{
    return {m_padding.left() + m_padding.right() + fontMetrics().horizontalAdvance(u'…'),
            sizeHint().height()};
}

void PanelChip::changeEvent(QEvent *event)
{
    // The cached width was measured with the previous font.
    if (event->type() == QEvent::FontChange)
        m_textWidth.reset();
    QAbstractButton::changeEvent(event);
}

void PanelChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), ChipRadius, ChipRadius);
    painter.fillPath(shape, fillColour());
    painter.setPen(textColour());
    painter.drawText(rect().marginsRemoved(m_padding), Qt::AlignCenter, shownText());
}

} // namespace quenrow
