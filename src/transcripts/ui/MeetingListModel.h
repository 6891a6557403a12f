#pragma once

#include "transcripts/TranscriptGrouping.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QUuid>
#include <QVector>

#include <optional>

namespace quenrow {

// The sidebar's rows: a section header for each day, then its meetings; one
// "No recordings yet" row when there are none. Only meeting rows can be selected.
class MeetingListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class RowKind { header, meeting, empty };
    enum Role {
        RowKindRole = Qt::UserRole + 1,
        SubtitleRole, // "9:05am · 1 min"
        MeetingIdRole,
    };

    explicit MeetingListModel(QObject *parent = nullptr);

    void setGroups(const QList<MeetingGroup> &groups);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The row of the meeting, or -1.
    int rowOf(const QUuid &meetingId) const;
    RowKind kind(int row) const;

    static inline const QString emptyText = QStringLiteral("No recordings yet");

private:
    struct Row
    {
        RowKind kind = RowKind::empty;
        QString text; // the header's title, the meeting's title
        QUuid meetingId;
        // The subtitle is made when a row is shown: a long history lists thousands.
        QDateTime startedAt;
        std::optional<QDateTime> endedAt;
    };

    QVector<Row> m_rows;
};

} // namespace quenrow
