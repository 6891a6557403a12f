/*
 * Draws one selectable card: a rounded miniature on top, a one-line title and a caption of at most
 * two lines below it, and rings at the edge that show the checked and focused states. The height
 * follows from the width, so heightForWidth(), previewRect(), textHeight() and paintEvent() rest
 * on the same constants and fonts and have to change together. The miniature is fetched from
 * StylePreview at each paint, at the preview's size and the device pixel ratio.
 */
#include "alerts/ui/StyleCard.h"

#include "alerts/ui/StylePreview.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace quenrow {

namespace {

constexpr int padding = 6; // around the card's content
constexpr double aspect = 1.6; // the miniature's width to its height
constexpr int previewRadius = 10;
constexpr double cardRadius = 14;
constexpr int textInset = 4;
constexpr int textTop = 6;
constexpr int captionLines = 2;

} // namespace

StyleCard::StyleCard(AlertStyle style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setObjectName(QStringLiteral("styleCard-") + rawValue(style));
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent() takes the title from text(), so this string is also what the card shows.
    setText(displayName(style));
    setToolTip(description(style));
    setAccessibleName(displayName(style));
    setAccessibleDescription(description(style));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont StyleCard::titleFont() const
{
    QFont font = this->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont StyleCard::captionFont() const
{
    QFont font = this->font();
    font.setPixelSize(11);
    return font;
}

// Room for both caption lines is reserved even when the caption is short, so cards of equal width
// ask for the same height. The 2 is the gap paintEvent() leaves under the title.
int StyleCard::textHeight() const
{
    return textTop + QFontMetrics(titleFont()).height() + 2
        + captionLines * QFontMetrics(captionFont()).lineSpacing();
}

// Rounds as heightForWidth() does: a card 220 wide has 208 for content, and 208 / 1.6 gives a
// miniature 130 high. A card no wider than its padding gets an empty rectangle.
QRect StyleCard::previewRect() const
{
    const int width = std::max(0, this->width() - 2 * padding);
    return QRect(padding, padding, width, int(std::lround(width / aspect)));
}

QSize StyleCard::sizeHint() const
{
    return QSize(220, heightForWidth(220));
}

QSize StyleCard::minimumSizeHint() const
{
    return QSize(120, heightForWidth(120));
}

bool StyleCard::hasHeightForWidth() const
{
    return true;
}

// For a width of 120 the miniature is 108 / 1.6 = 67.5, rounded to 68, so the card asks for 80
// plus the text block.
int StyleCard::heightForWidth(int width) const
{
    const int previewHeight = int(std::lround(std::max(0, width - 2 * padding) / aspect));
    return padding + previewHeight + textHeight() + padding;
}

bool StyleCard::hitButton(const QPoint &position) const
{
    return rect().contains(position);
}

void StyleCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF card = QRectF(rect());

    if (isChecked()) {
        QColor fill = accent;
        fill.setAlphaF(0.18f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(card, cardRadius, cardRadius);
    }

    const QRect preview = previewRect();
    const QImage miniature = StylePreview::image(m_style, preview.size(), devicePixelRatioF());
    painter.save();
    // The clip must end at restore(), because the text and the rings lie outside the preview and
    // would not show.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(preview), previewRadius, previewRadius);
    painter.setClipPath(clip);
    painter.drawImage(preview, miniature);
    painter.restore();

    const int textLeft = padding + textInset;
    const int textWidth = std::max(0, width() - 2 * (padding + textInset));
    // QRect::bottom() is the last row inside the rectangle, so the text starts from the row after
    // it.
    int y = preview.bottom() + 1 + textTop;
    painter.setFont(titleFont());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics titleMetrics(titleFont());
    painter.drawText(QRect(textLeft, y, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(text(), Qt::ElideRight, textWidth));
    y += titleMetrics.height() + 2;

    // The caption wraps and stops after its second line, which ends in "…" when cut.
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    painter.setPen(secondary);
    const QFont caption = captionFont();
    const QFontMetrics captionMetrics(caption);
    const QString captionText = description(m_style);
    // The layout only finds the line breaks; drawing by hand lets the last line be elided.
    QTextLayout layout(captionText, caption);
    layout.beginLayout();
    int shown = 0;
    while (shown < captionLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width must be set before textLength() can tell how much of the caption fits on the
        // line.
        line.setLineWidth(textWidth);
        const int lineY = y + shown * captionMetrics.lineSpacing();
        const bool last = shown == captionLines - 1;
        const QString rest = captionText.mid(line.textStart());
        // In a 50-character caption whose second line covers 24 to 43, 44 < 50 means text is left
        // over, so everything from 24 on is handed to elidedText().
        if (last && line.textStart() + line.textLength() < captionText.size()) {
            painter.drawText(QPoint(textLeft, lineY + captionMetrics.ascent()),
                             captionMetrics.elidedText(rest, Qt::ElideRight, textWidth));
        } else {
            painter.drawText(QPoint(textLeft, lineY + captionMetrics.ascent()),
                             captionText.mid(line.textStart(), line.textLength()));
        }
        ++shown;
    }
    layout.endLayout();

    // The ring lies inside the card's edge.
    painter.setBrush(Qt::NoBrush);
    if (isChecked()) {
        painter.setPen(QPen(accent, 2));
        // A pen is centred on its outline: 2 wide and inset by 1, it covers the outer two pixels.
        // The grey ring does the same with 1 and 0.5.
        painter.drawRoundedRect(card.adjusted(1, 1, -1, -1), cardRadius - 1, cardRadius - 1);
    } else {
        QColor grey(Qt::gray);
        grey.setAlphaF(0.3f);
        painter.setPen(QPen(grey, 1));
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5,
                                cardRadius - 0.5);
    }
    // Inset by 3.5, the dotted line falls between the checked ring and the miniature, which starts
    // at 6.
    if (hasFocus()) {
        QPen focus(accent, 1, Qt::DotLine);
        painter.setPen(focus);
        painter.drawRoundedRect(card.adjusted(3.5, 3.5, -3.5, -3.5), cardRadius - 3,
                                cardRadius - 3);
    }
}

} // namespace quenrow
