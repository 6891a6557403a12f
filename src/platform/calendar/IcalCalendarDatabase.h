#pragma once

#include "base/Clock.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarSourceSettings.h"

#include <QFileSystemWatcher>
#include <QNetworkAccessManager>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace quenrow {

struct LoadedSource;

// The calendar database over iCalendar sources, read with libical. Files and
// folders are watched, subscriptions polled; loading and parsing run on a small
// thread pool and land on the main thread, so queries only read what is loaded.
class IcalCalendarDatabase : public CalendarDatabase
{
    Q_OBJECT

public:
    static constexpr std::chrono::minutes pollInterval {15};
    // Changes arriving closer together than this are read as one batch.
    static constexpr std::chrono::milliseconds settleDelay {500};
    // Events that ended longer ago than this are not kept in memory: queries
    // look ahead, and a reload happens at least every poll.
    static constexpr qint64 keepPastSeconds = 30 * 24 * 3600;
    // How long the first schedule waits for downloads once local sources are read.
    static constexpr std::chrono::seconds startupGrace {5};

    explicit IcalCalendarDatabase(
        Clock &clock, const QString &settingsPath = CalendarSourceSettings::defaultPath(),
        QObject *parent = nullptr);
    ~IcalCalendarDatabase() override;

    bool hasReadableSource() const override;
    bool isLoading() const override;
    bool isStarting() const override { return m_starting; }
    QList<CalendarInfo> eventCalendars() const override;
    QList<CalendarInfo> reminderLists() const override;
    QList<CalendarEvent>
    events(const QDateTime &from, const QDateTime &to,
           const std::optional<QSet<QString>> &calendarIdentifiers) const override;
    QList<Reminder> incompleteReminders(const QDateTime &from, const QDateTime &to) const override;
    void refresh() override;

    QList<CalendarSource> sources() const override;
    CalendarSourceStatus sourceStatus(const QString &sourceIdentifier) const override;
    Result<CalendarSource, CalendarSourceError> addSource(CalendarSource::Kind kind,
                                                          const QString &location,
                                                          const QString &title = {}) override;
    Result<void, CalendarSourceError> removeSource(const QString &sourceIdentifier) override;
    QStringList ownAddresses() const override;
    Result<void, CalendarSourceError> setOwnAddresses(const QStringList &addresses) override;

private:
    struct Batch;
    struct SourceState;
    struct JobOutput;

    void start(SourceState &state, const std::shared_ptr<Batch> &batch,
               const std::shared_ptr<Batch> &downloads);
    void loadLocal(SourceState &state, const std::shared_ptr<Batch> &batch);
    void loadFeedCache(SourceState &state, const std::shared_ptr<Batch> &batch,
                       const std::shared_ptr<Batch> &downloads);
    void fetchFeed(SourceState &state, const std::shared_ptr<Batch> &batch);
    void parseFeed(SourceState &state, const std::shared_ptr<Batch> &batch, const QByteArray &body,
                   const QString &etag, const QString &lastModified);
    void runJob(SourceState &state, const std::shared_ptr<Batch> &batch,
                std::function<JobOutput(const LoadedSource *previous)> work,
                std::function<void(SourceState &, const JobOutput &)> then = {});
    void apply(SourceState &state, std::shared_ptr<const LoadedSource> loaded, Batch &batch);
    void setStatus(SourceState &state, const CalendarSourceStatus &status);
    void beginWork(Batch &batch);
    void finishWork(Batch &batch);
    void updateStarting();

    void pathChanged(const QString &path);
    void reloadChanged();
    void poll();
    void updateWatches();
    void adoptDiscovered();
    void updateDiscoveryWatches();

    SourceState *find(const QString &identifier) const;
    QDateTime keepFrom() const;
    std::shared_ptr<Batch> newBatch() const;

    Clock &m_clock;
    CalendarSourceSettings m_settings;
    QSet<QString> m_ownAddresses;
    std::vector<std::unique_ptr<SourceState>> m_sources;
    QFileSystemWatcher m_watcher;
    // The nearest existing folders above the usual calendar places not yet listed.
    QFileSystemWatcher m_discoveryWatcher;
    QNetworkAccessManager m_network;
    std::unique_ptr<Timer> m_pollTimer;
    std::unique_ptr<Timer> m_settleTimer;
    std::unique_ptr<Timer> m_discoveryTimer;
    std::unique_ptr<Timer> m_graceTimer;
    bool m_starting = true;
    bool m_graceOver = false;
    QSet<QString> m_changedSources;
    // Series that repeat too often to expand, kept across reloads (see
    // IcalCollection::appendEvents).
    mutable QSet<QByteArray> m_busySeries;
    int m_pendingWork = 0;
    // Last member: destroyed first, so no job outlives what it reports to.
    QThreadPool m_pool;
};

} // namespace quenrow
