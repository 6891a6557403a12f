#pragma once

#include <QSet>
#include <QUuid>

namespace quenrow {

// Which meetings are being stopped. A meeting leaves the set only when the next
// recording start empties it.
class MeetingRefreshLifecycle
{
public:
    // False while the meeting is draining; otherwise every mark goes.
    bool beginRecording(const QUuid &meetingId);
    void beginDrain(const QUuid &meetingId) { m_drainingMeetings.insert(meetingId); }
    bool isDraining(const QUuid &meetingId) const { return m_drainingMeetings.contains(meetingId); }
    const QSet<QUuid> &drainingMeetings() const { return m_drainingMeetings; }

private:
    QSet<QUuid> m_drainingMeetings;
};

} // namespace quenrow
