/*
 * Serves a fixed list of transcript segments to a view, one row for each, with TranscriptText
 * wording a row when its role is asked for. The segments are set once, in the constructor, so the
 * model never resets or signals a change.
 */
#include "transcripts/ui/SegmentListModel.h"

#include "transcripts/TranscriptText.h"

namespace quenrow {

SegmentListModel::SegmentListModel(QList<TranscriptSegment> segments, QObject *parent)
    : QAbstractListModel(parent)
    , m_segments(std::move(segments))
{ }

int SegmentListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: answering 0 under a valid parent keeps rows from having children.
    return parent.isValid() ? 0 : int(m_segments.size());
}

QVariant SegmentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_segments.size())
        return {};
    const TranscriptSegment &segment = m_segments.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return TranscriptText::rowText(segment);
    // Assistive tools get the same line that a copy gives, so time and speaker are read with the
    // text.
    case Qt::AccessibleTextRole:
        return TranscriptText::copyLine(segment);
    case TimeRole:
        return TranscriptText::formatTime(segment.start);
    case LabelRole:
        return segment.displayLabel();
    case TrackRole:
        return int(segment.track);
    case SilenceRole:
        return TranscriptText::isSilence(segment);
    case CopyLineRole:
        return TranscriptText::copyLine(segment);
    default:
        return {};
    }
}

Qt::ItemFlags SegmentListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace quenrow
