/*
 * Draws the sidebar's three kinds of row and tells the view how tall each one is. The kind read
 * from the model picks the branch in both paint and sizeHint, and the size constants are shared so
 * that a row is measured with the fonts it is drawn in. Meeting rows take their own path because
 * they alone have a selected look and a second line. The gaps are written out in both places, so
 * they must be changed together.
 */
#include "transcripts/ui/SidebarRowDelegate.h"

#include "transcripts/ui/MeetingListModel.h"
#include "transcripts/ui/ViewerStyle.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace quenrow {

namespace {

constexpr int horizontalPadding = 10;
constexpr int titleSize = 13;
constexpr int subtitleSize = 11;
constexpr int headerSize = 11;
constexpr int emptySize = 12;

MeetingListModel::RowKind kindOf(const QModelIndex &index)
{
    // The kind travels through QVariant as an int. An index that has no value for the role reads
    // as 0, which is header.
    return MeetingListModel::RowKind(index.data(MeetingListModel::RowKindRole).toInt());
}

QColor secondaryOf(const QStyleOptionViewItem &option)
{
    // Used for headers and the empty note, which can't be selected, so there is no highlighted
    // variant.
    QColor colour = option.palette.color(QPalette::Text);
    colour.setAlphaF(0.6);
    return colour;
}

} // namespace

void SidebarRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const auto kind = kindOf(index);
    if (kind == MeetingListModel::RowKind::meeting) {
        paintMeeting(painter, option, index);
        return;
    }
    painter->save();
    const QRect area = option.rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    if (kind == MeetingListModel::RowKind::header) {
        painter->setFont(ViewerStyle::font(option.font, headerSize, QFont::DemiBold));
        painter->setPen(secondaryOf(option));
        // Aligned to the bottom, the 14 extra pixels from sizeHint gather above the title and set
        // it apart from the previous day's meetings.
        painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                          index.data().toString());
    } else {
        painter->setFont(ViewerStyle::font(option.font, emptySize));
        painter->setPen(secondaryOf(option));
        painter->drawText(area, Qt::AlignCenter | Qt::TextSingleLine, index.data().toString());
    }
    painter->restore();
}

void SidebarRowDelegate::paintMeeting(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // Drawn whether or not the row is selected: the style picks the look from the option's state.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary =
        option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    secondary.setAlphaF(selected ? 0.8 : 0.6);

    painter->save();
    const QRect area = option.rect.adjusted(horizontalPadding, 2, -horizontalPadding, -2);
    const QFont titleFont = ViewerStyle::font(option.font, titleSize, QFont::Medium);
    const QFont subtitleFont = ViewerStyle::font(option.font, subtitleSize);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);

    // Lines are laid out from the top. With a title 18 high in a row starting at 0, the title
    // covers 2 to 19, the subtitle starts at 19 + 1 + 2 = 22, and two pixels stay free between
    // them.
    QRect titleRect = area;
    titleRect.setHeight(titleMetrics.height());
    painter->setFont(titleFont);
    painter->setPen(primary);
    painter->drawText(
        titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, titleRect.width()));

    QRect subtitleRect = area;
    subtitleRect.setTop(titleRect.bottom() + 1 + 2);
    // setTop moved only the upper edge, so the height has to be set after it.
    subtitleRect.setHeight(subtitleMetrics.height());
    painter->setFont(subtitleFont);
    painter->setPen(secondary);
    painter->drawText(
        subtitleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        subtitleMetrics.elidedText(index.data(MeetingListModel::SubtitleRole).toString(),
                                   Qt::ElideRight, subtitleRect.width()));
    painter->restore();
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    switch (kindOf(index)) {
    case MeetingListModel::RowKind::meeting: {
        // Only the fonts' heights count, as both lines are elided and never wrap. The subtitle
        // isn't asked for, so measuring a long history formats no dates.
        const QFontMetrics title(ViewerStyle::font(option.font, titleSize, QFont::Medium));
        const QFontMetrics subtitle(ViewerStyle::font(option.font, subtitleSize));
        // Padded 2 above and below, the two lines 2 apart, and room between rows.
        return {0, 2 + title.height() + 2 + subtitle.height() + 2 + 8};
    }
    case MeetingListModel::RowKind::header:
        return {0,
                QFontMetrics(ViewerStyle::font(option.font, headerSize, QFont::DemiBold)).height()
                    + 14};
    case MeetingListModel::RowKind::empty:
        // The note is centred, so the 40 is split into about 20 above and 20 below.
        return {0, QFontMetrics(ViewerStyle::font(option.font, emptySize)).height() + 40};
    }
    // Reached only by a value outside RowKind. With no default in the switch, a compiler can warn
    // when a new kind isn't handled.
    return {};
}

} // namespace quenrow
