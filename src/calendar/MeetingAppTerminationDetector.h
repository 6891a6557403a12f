#pragma once

#include "calendar/MeetingAppWatcher.h"

#include <QObject>

#include <functional>

namespace quenrow {

// Reports that a meeting application quit, whatever the preferences say; the
// recording coordinator uses it to stop a recording once the room is silent.
class MeetingAppTerminationDetector : public QObject
{
    Q_OBJECT

public:
    explicit MeetingAppTerminationDetector(MeetingAppWatcher &watcher = MeetingAppWatcher::shared(),
                                           QObject *parent = nullptr);

    // Begins watching; calling it again while it watches does nothing.
    void start();

    // Called once per application that quits, shortly after it is noticed.
    std::function<void()> onMeetingAppTerminated;

private:
    MeetingAppWatcher &m_watcher;
    QMetaObject::Connection m_observer;
};

} // namespace quenrow
