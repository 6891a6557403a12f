#pragma once

#include "transcription/TranscriptSegment.h"

#include <QColor>
#include <QStyledItemDelegate>

namespace quenrow {

// Paints one segment of the transcript: its start time in a column of its own, then
// the speaker label over the text, which wraps to the view's width. Rows are painted,
// not built from widgets, so a three-hour meeting opens at once.
class SegmentRow : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SegmentRow(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The label colour of a track on `palette`: the highlight (the desktop's accent) for
    // the microphone, a fixed orange for the system audio.
    static QColor labelColour(TranscriptSegment::Track track, const QPalette &palette);

    static constexpr int padding = 24;
    static constexpr int timeColumnWidth = 44;
    static constexpr int columnSpacing = 12;
    static constexpr int rowSpacing = 12;
    static constexpr int labelSpacing = 2;

private:
    struct Fonts
    {
        QFont time;
        QFont label;
        QFont text;
    };
    Fonts fonts(const QFont &base) const;
    // The width the text column has in the view that shows the row.
    static int textWidth(const QStyleOptionViewItem &option);
};

} // namespace quenrow
