/*
 * Decides whether a recording may start; a refused start leaves every drain mark in place.
 */
#include "transcription/MeetingRefreshLifecycle.h"

namespace quenrow {

bool MeetingRefreshLifecycle::beginRecording(const QUuid &meetingId)
{
    if (m_drainingMeetings.contains(meetingId))
        return false;
    m_drainingMeetings.clear();
    return true;
}

} // namespace quenrow
