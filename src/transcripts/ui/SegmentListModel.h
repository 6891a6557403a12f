#pragma once

#include "transcription/TranscriptSegment.h"

#include <QAbstractListModel>
#include <QList>

namespace quenrow {

// A transcript's segments as rows, in file order, blank ones included.
class SegmentListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        TimeRole = Qt::UserRole + 1, // "0:05"
        LabelRole, // "You", "Speaker 2"
        TrackRole, // TranscriptSegment::Track as int
        SilenceRole, // true when the text is empty: the row reads "(silence)"
        CopyLineRole, // "[0:05] You: Hello"
    };

    explicit SegmentListModel(QList<TranscriptSegment> segments, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<TranscriptSegment> m_segments;
};

} // namespace quenrow
