/*
 * Turns snapshots of the process list into launch and quit signals per meeting service. start()
 * takes the first snapshot as a baseline and arms a repeating timer; on each tick poll() takes
 * another through scan(), which assigns processes to services with serviceOf(), and compares it
 * with the previous one kept in m_running. Matching relies on tables built once from
 * MeetingServices.
 */
#include "calendar/MeetingAppWatcher.h"

#include "calendar/MeetingServices.h"
#include "platform/processes/ProcfsProcessSource.h"

#include <QPointer>

namespace quenrow {

namespace {

// Each map leads from an identifier to a service id. insert() overwrites, so an identifier listed
// under two services would belong to the later one in the table.
struct Lookup
{
    QHash<QString, QString> byFlatpakId;
    QHash<QString, QString> byDesktopFileId;
    QHash<QString, QString> byProcessName;
};

const Lookup &lookup()
{
    static const Lookup table = [] {
        Lookup result;
        for (const MeetingService &service : MeetingServices::all()) {
            for (const QString &id : service.linuxApp.flatpakIds)
                result.byFlatpakId.insert(id, service.id);
            for (const QString &id : service.linuxApp.desktopFileIds)
                result.byDesktopFileId.insert(id, service.id);
            for (const QString &name : service.linuxApp.processNames)
                result.byProcessName.insert(name, service.id);
        }
        return result;
    }();
    return table;
}

} // namespace

MeetingAppWatcher::MeetingAppWatcher(ProcessSource &source, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_clock(clock)
{ }

MeetingAppWatcher::~MeetingAppWatcher() = default;

MeetingAppWatcher &MeetingAppWatcher::shared()
{
    static ProcfsProcessSource source;
    static auto *watcher = new MeetingAppWatcher(source);
    return *watcher;
}

std::optional<QString> MeetingAppWatcher::serviceOf(const ProcessSource::Process &process)
{
    // The first map with a match decides. A process with an unknown Flatpak id is not given up:
    // its desktop-file id is tried next, then its name.
    const Lookup &table = lookup();
    // Exact comparisons, letter case included, as the identifiers are listed.
    for (const auto &[map, id] : {std::pair {&table.byFlatpakId, process.flatpakId},
                                  std::pair {&table.byDesktopFileId, process.desktopFileId},
                                  std::pair {&table.byProcessName, process.name}}) {
        if (id.isEmpty())
            continue;
        const auto found = map->constFind(id);
        if (found != map->cend())
            return *found;
    }
    return std::nullopt;
}

void MeetingAppWatcher::start()
{
    if (m_timer)
        return;
    // The baseline must exist before the first poll, or whatever is already running would be
    // reported as launched.
    m_running = scan();
    m_timer = m_clock.createTimer();
    m_timer->setRepeating(true);
    m_timer->setCallback([this] { poll(); });
    m_timer->start(pollInterval);
}

MeetingAppWatcher::Running MeetingAppWatcher::scan()
{
    Running running;
    for (const ProcessSource::Process &process : m_source.runningProcesses()) {
        // The start time is part of the key because the system reuses pids: a new process under an
        // old pid counts as a different one.
        if (const auto service = serviceOf(process))
            running[*service].insert({process.pid, process.startTime});
    }
    return running;
}

void MeetingAppWatcher::poll()
{
    // scan() runs before the exchange stores its result, so before keeps the old snapshot and
    // m_running holds the new one.
    const Running before = std::exchange(m_running, scan());
    QStringList terminated;
    QStringList launched;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // One surviving process is enough to keep a service running: {100, 101} becoming {101,
        // 102} reports nothing, while {100} becoming {200} puts the service in both lists.
        const auto now = m_running.constFind(it.key());
        // Every process replaced between two looks: it quit and started again.
        if (now == m_running.cend() || !now->intersects(it.value()))
            terminated << it.key();
    }
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it) {
        const auto earlier = before.constFind(it.key());
        if (earlier == before.cend() || !earlier->intersects(it.value()))
            launched << it.key();
    }
    // QHash iterates in no defined order; sorting makes the order of the signals repeatable. Quits
    // go out before launches, so a restarted service ends up as running for its receivers.
    terminated.sort();
    launched.sort();

    // A receiver may delete the watcher.
    const QPointer<MeetingAppWatcher> self(this);
    for (const QString &service : std::as_const(terminated)) {
        Q_EMIT meetingAppTerminated(service);
        if (!self)
            return;
    }
    for (const QString &service : std::as_const(launched)) {
        Q_EMIT meetingAppLaunched(service);
        if (!self)
            return;
    }
}

} // namespace quenrow
