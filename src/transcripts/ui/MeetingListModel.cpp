/*
 * Flattens grouped meetings into one list of rows: a header, then its meetings, group after group.
 * setGroups() replaces all rows at once, and the other methods read them according to their kind.
 * A placeholder row stands in when there are no groups, so the list is never empty.
 */
#include "transcripts/ui/MeetingListModel.h"

#include "transcripts/MeetingTimes.h"

namespace quenrow {

MeetingListModel::MeetingListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Puts the placeholder row in place before any groups arrive.
    setGroups({});
}

void MeetingListModel::setGroups(const QList<MeetingGroup> &groups)
{
    // A reset invalidates the indexes that views hold, so a caller who wants to keep a meeting
    // selected must find its row again with rowOf().
    beginResetModel();
    m_rows.clear();
    qsizetype count = 0;
    // Each group needs a header row besides its meetings: groups of 2 and 3 meetings make 7 rows.
    for (const MeetingGroup &group : groups)
        count += 1 + group.meetings.size();
    m_rows.reserve(count);
    for (const MeetingGroup &group : groups) {
        m_rows.append(Row {RowKind::header, group.groupName, {}, {}, {}});
        for (const Meeting &meeting : group.meetings)
            m_rows.append(Row {RowKind::meeting, meeting.title, meeting.id, meeting.startedAt,
                               meeting.endedAt});
    }
    if (m_rows.isEmpty())
        m_rows.append(Row {RowKind::empty, emptyText, {}, {}, {}});
    endResetModel();
}

int MeetingListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.text;
    case SubtitleRole: {
        if (row.kind != RowKind::meeting)
            return QString();
        // sidebarLine() reads only the two times, so a Meeting with nothing else set is enough.
        Meeting meeting;
        meeting.startedAt = row.startedAt;
        meeting.endedAt = row.endedAt;
        return MeetingTimes::sidebarLine(meeting);
    }
    case MeetingIdRole:
        return row.kind == RowKind::meeting ? QVariant::fromValue(row.meetingId) : QVariant();
    case RowKindRole:
        return int(row.kind);
    default:
        return {};
    }
}

Qt::ItemFlags MeetingListModel::flags(const QModelIndex &index) const
{
    // Headers and the placeholder can't be selected. kind() answers empty for a row out of range,
    // so such an index gets no flags either.
    if (!index.isValid() || kind(index.row()) != RowKind::meeting)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int MeetingListModel::rowOf(const QUuid &meetingId) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        // The kind is checked too, because headers and the placeholder hold a null id that a null
        // meetingId would match.
        if (m_rows.at(row).kind == RowKind::meeting && m_rows.at(row).meetingId == meetingId)
            return row;
    }
    return -1;
}

MeetingListModel::RowKind MeetingListModel::kind(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).kind : RowKind::empty;
}

} // namespace quenrow
