#pragma once

#include "base/Clock.h"
#include "platform/processes/ProcessSource.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quenrow {

// Notices desktop applications of the known meeting services starting and
// quitting, by looking at the process list every two seconds. An application is
// a service's set of processes, matched by Flatpak id, desktop-file id or
// process name: it starts when its first process appears and quits when its
// last one ends. Applications already running when watching begins are not
// reported as starting.
class MeetingAppWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds pollInterval {2000};

    explicit MeetingAppWatcher(ProcessSource &source, Clock &clock = Clock::system(),
                               QObject *parent = nullptr);
    ~MeetingAppWatcher() override;

    // The one watcher over this machine's processes; never destroyed.
    static MeetingAppWatcher &shared();

    // Begins watching; while it watches, calling it again does nothing.
    void start();
    bool isWatching() const { return m_timer != nullptr; }

    // The id of the meeting service a process belongs to, if any.
    static std::optional<QString> serviceOf(const ProcessSource::Process &process);

Q_SIGNALS:
    void meetingAppLaunched(const QString &serviceId);
    void meetingAppTerminated(const QString &serviceId);

private:
    using ProcessKey = QPair<qint64, quint64>;
    using Running = QHash<QString, QSet<ProcessKey>>;

    Running scan();
    void poll();

    ProcessSource &m_source;
    Clock &m_clock;
    std::unique_ptr<Timer> m_timer;
    Running m_running;
};

} // namespace quenrow
