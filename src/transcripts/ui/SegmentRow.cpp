/*
 * Measures and paints transcript rows by hand, reading what it shows from the model's roles.
 * sizeHint and paint each work out the same fonts, text width and top gap, so a change to one must
 * be matched in the other, or text is cut off or leaves a hole. The width comes from the view that
 * shows the row, and the height follows from how the text wraps in it.
 */
#include "transcripts/ui/SegmentRow.h"

#include "transcripts/TranscriptText.h"
#include "transcripts/ui/SegmentListModel.h"
#include "transcripts/ui/ViewerStyle.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace quenrow {

namespace {

// 24 + 44 + 12 = 80: the label and the text both start here, to the right of the time.
constexpr int textColumn =
    SegmentRow::padding + SegmentRow::timeColumnWidth + SegmentRow::columnSpacing;
// Shared by measuring and drawing, so that lines break at the same places in both.
constexpr int wrapFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

SegmentRow::SegmentRow(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

SegmentRow::Fonts SegmentRow::fonts(const QFont &base) const
{
    return {ViewerStyle::monospaced(11), ViewerStyle::font(base, 10, QFont::Medium),
            ViewerStyle::font(base, 13)};
}

int SegmentRow::textWidth(const QStyleOptionViewItem &option)
{
    // While a row is being measured its rect need not have the final width, so the viewport's
    // width is used when there is a view. A viewport 600 wide gives 600 - 80 - 24 = 496; the floor
    // of 40 keeps a very narrow view from producing a zero or negative width.
    int width = option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    return std::max(40, width - textColumn - padding);
}

QColor SegmentRow::labelColour(TranscriptSegment::Track track, const QPalette &palette)
{
    if (track == TranscriptSegment::Track::mic)
        return palette.color(QPalette::Highlight);
    const RgbaColor orange = TranscriptText::systemTrackLabelColour;
    return QColor::fromRgbF(orange.red, orange.green, orange.blue, orange.alpha);
}

QSize SegmentRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Fonts font = fonts(option.font);
    const QFontMetrics label(font.label);
    const QFontMetrics text(font.text);
    // The rectangle is far taller than the text needs, so only its width shapes the result.
    const int textHeight = text.boundingRect(QRect(0, 0, textWidth(option), 1 << 24), wrapFlags,
                                             index.data(Qt::DisplayRole).toString())
                               .height();
    // Neighbouring rows give half the spacing each, 6 + 6 = 12. The first row has the full 24
    // above it and the last has 24 below; a lone row has both.
    const int firstRow = index.row() == 0 ? padding : rowSpacing / 2;
    const int lastRow = index.row() == index.model()->rowCount() - 1 ? padding : rowSpacing / 2;
    return {0, firstRow + label.height() + labelSpacing + textHeight + lastRow};
}

void SegmentRow::paint(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index) const
{
    if (option.state & QStyle::State_Selected) {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary =
        option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    secondary.setAlphaF(0.6);

    const Fonts font = fonts(option.font);
    const QFontMetrics label(font.label);
    const QFontMetrics time(font.time);
    const int top = option.rect.top() + (index.row() == 0 ? padding : rowSpacing / 2);
    const int left = option.rect.left();

    painter->save();
    painter->setFont(font.time);
    painter->setPen(secondary);
    painter->drawText(QRect(left + padding, top, timeColumnWidth, time.height()),
                      Qt::AlignLeft | Qt::AlignTop,
                      index.data(SegmentListModel::TimeRole).toString());

    const auto track = TranscriptSegment::Track(index.data(SegmentListModel::TrackRole).toInt());
    painter->setFont(font.label);
    // A selected row drops the track colour: the microphone's is the highlight itself and could
    // vanish against the selected panel.
    painter->setPen(selected ? primary : labelColour(track, option.palette));
    painter->drawText(QRect(left + textColumn, top, textWidth(option), label.height()),
                      Qt::AlignLeft | Qt::AlignTop,
                      index.data(SegmentListModel::LabelRole).toString());

    const bool silence = index.data(SegmentListModel::SilenceRole).toBool();
    painter->setFont(font.text);
    painter->setPen(silence ? secondary : primary);
    const int textTop = top + label.height() + labelSpacing;
    // QRect::bottom() is top + height - 1, so the + 1 gives the text everything down to the row's
    // last pixel.
    painter->drawText(
        QRect(left + textColumn, textTop, textWidth(option), option.rect.bottom() - textTop + 1),
        wrapFlags, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

} // namespace quenrow
