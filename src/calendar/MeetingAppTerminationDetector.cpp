#include "calendar/MeetingAppTerminationDetector.h"

namespace quenrow {

MeetingAppTerminationDetector::MeetingAppTerminationDetector(MeetingAppWatcher &watcher,
                                                             QObject *parent)
    : QObject(parent)
    , m_watcher(watcher)
{ }

void MeetingAppTerminationDetector::start()
{
    if (m_observer)
        return;
    // Queued: the owner's callback runs after the watcher's look at the
    // processes, never inside it.
    m_observer = connect(
        &m_watcher, &MeetingAppWatcher::meetingAppTerminated, this,
        [this] {
            if (onMeetingAppTerminated)
                onMeetingAppTerminated();
        },
        Qt::QueuedConnection);
    m_watcher.start();
}

} // namespace quenrow
