/*
 * Keeps calendar files, folders and subscriptions loaded in memory and answers event and reminder
 * queries from them. Reading and parsing run on a thread pool through runJob(), and results return
 * through the event loop to apply(), so the source states are changed on this object's thread and
 * need no lock. A subscription loads its cached copy first, then downloads, and a downloaded body
 * is parsed in a further job. Work is counted in batches so that what started together can report
 * changed() together. Timers and file watchers start the reloads.
 */
#include "platform/calendar/IcalCalendarDatabase.h"

#include "base/Logging.h"
#include "platform/calendar/IcalSourceLoader.h"
#include "platform/calendar/IcsFeed.h"

#include <QFileInfo>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcCalendarDatabase, "CalendarDatabase")

// Work started together (a start, a poll, a settled burst of file changes) that
// reports one change when all of it is done.
struct IcalCalendarDatabase::Batch
{
    // Jobs and downloads begun but not yet finished. Each beginWork() needs exactly one
    // finishWork(), or the batch never reports and isLoading() stays true.
    int pending = 0;
    bool changed = false;
};

// What is known of one source at run time. Jobs and downloads find it again by identifier instead
// of holding a pointer, because the source can be removed while they run.
struct IcalCalendarDatabase::SourceState
{
    CalendarSource source;
    std::shared_ptr<const LoadedSource> loaded; // null until the first load lands
    CalendarSourceStatus status;
    // Numbers the jobs in the order they were started, while appliedGeneration is the number of
    // the newest result taken over. Zero there means that no result has landed yet, which poll()
    // and updateStarting() rely on.
    quint64 requestedGeneration = 0;
    quint64 appliedGeneration = 0;
    // Subscriptions only.
    std::unique_ptr<IcsFeed> feed;
    // The batch of the download in flight, kept so that removeSource() can settle its count. Reset
    // when the download reports back.
    std::shared_ptr<Batch> fetchBatch;

    // How logs name the source: its title or its calendar's name, and where it
    // lives, without a subscription's private path or query.
    QString label() const
    {
        QString name = source.title;
        if (name.isEmpty() && loaded && !loaded->collections.isEmpty())
            name = loaded->collections.first()->info().title;
        const QString place = source.kind == CalendarSource::Kind::url
            ? IcsFeed::redacted(source.location)
            : source.location;
        return name.isEmpty() ? place : u'"' + name + QStringLiteral("\" (") + place + u')';
    }
    // True implies that loaded is not null, so the queries can go through its collections after
    // this one test.
    bool hasContent() const { return loaded && loaded->hasContent; }
};

// What a worker hands back. The last two fields are the HTTP validators of a subscription and stay
// empty for local sources.
struct IcalCalendarDatabase::JobOutput
{
    LoadedSource loaded;
    QString etag;
    QString lastModified;
};

std::unique_ptr<CalendarDatabase> CalendarDatabase::open(Clock &clock)
{
    return std::make_unique<IcalCalendarDatabase>(clock);
}

IcalCalendarDatabase::IcalCalendarDatabase(Clock &clock, const QString &settingsPath,
                                           QObject *parent)
    : CalendarDatabase(parent)
    , m_clock(clock)
    , m_settings(settingsPath)
{
    // Two jobs can run side by side, even for the same source, so results may arrive out of order.
    // The generations in runJob() deal with that.
    m_pool.setMaxThreadCount(2);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &IcalCalendarDatabase::pathChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &IcalCalendarDatabase::pathChanged);

    m_settleTimer = m_clock.createTimer();
    // A burst of file changes is collected in m_changedSources and read once after it settles.
    m_settleTimer->setCallback([this] { reloadChanged(); });
    m_discoveryTimer = m_clock.createTimer();
    m_discoveryTimer->setCallback([this] { adoptDiscovered(); });
    connect(&m_discoveryWatcher, &QFileSystemWatcher::directoryChanged, this,
            [this] { m_discoveryTimer->start(settleDelay); });
    m_pollTimer = m_clock.createTimer();
    m_pollTimer->setRepeating(true);
    m_pollTimer->setCallback([this] { poll(); });
    m_pollTimer->start(pollInterval);
    m_graceTimer = m_clock.createTimer();
    // Ends the wait for slow downloads at startup, provided some source already has content to
    // show.
    m_graceTimer->setCallback([this] {
        m_graceOver = true;
        updateStarting();
    });
    m_graceTimer->start(startupGrace);

    // Loading may also adopt newly found calendars, so the sources and addresses are read from the
    // settings only afterwards.
    m_settings.load();
    for (const QString &address : m_settings.ownAddresses())
        m_ownAddresses.insert(address);
    // Downloads report apart from local files, which should not wait for the network.
    const auto batch = newBatch();
    const auto downloads = newBatch();
    // Results arrive through the event loop, so none can land during this loop. With three local
    // files the batch stands at three before the first finishes, and changed() comes at most once
    // for them.
    for (const CalendarSource &source : m_settings.sources()) {
        m_sources.push_back(std::make_unique<SourceState>());
        m_sources.back()->source = source;
        start(*m_sources.back(), batch, downloads);
    }
    updateDiscoveryWatches();
    updateStarting();
}

IcalCalendarDatabase::~IcalCalendarDatabase()
{
    // Jobs still queued are dropped and running ones waited for, because they post their results
    // to this object. Results already posted are discarded by Qt along with the object.
    m_pool.clear();
    m_pool.waitForDone();
    // The feeds were created with the network member and the clock, so they are destroyed here
    // while both still exist.
    m_sources.clear();
}

// --- Queries

bool IcalCalendarDatabase::hasReadableSource() const
{
    return std::any_of(m_sources.cbegin(), m_sources.cend(),
                       [](const auto &state) { return state->hasContent(); });
}

bool IcalCalendarDatabase::isLoading() const
{
    return m_pendingWork > 0;
}

QList<CalendarInfo> IcalCalendarDatabase::eventCalendars() const
{
    QList<CalendarInfo> result;
    for (const auto &state : m_sources) {
        if (!state->hasContent())
            continue;
        for (const auto &collection : state->loaded->collections) {
            if (collection->isEventCalendar())
                result.append(collection->info());
        }
    }
    return result;
}

QList<CalendarInfo> IcalCalendarDatabase::reminderLists() const
{
    QList<CalendarInfo> result;
    for (const auto &state : m_sources) {
        if (!state->hasContent())
            continue;
        for (const auto &collection : state->loaded->collections) {
            if (collection->isReminderList())
                result.append(collection->info());
        }
    }
    return result;
}

QList<CalendarEvent>
IcalCalendarDatabase::events(const QDateTime &from, const QDateTime &to,
                             const std::optional<QSet<QString>> &calendarIdentifiers) const
{
    QList<CalendarEvent> result;
    // Invalid times and an empty or reversed range give an empty list before any recurrence is
    // expanded.
    if (!from.isValid() || !to.isValid() || to <= from)
        return result;
    // One budget covers the whole query: the same object is handed to each collection in turn, not
    // a fresh one per calendar.
    IcalExpansionBudget budget;
    for (const auto &state : m_sources) {
        if (!state->hasContent())
            continue;
        for (const auto &collection : state->loaded->collections) {
            if (!collection->isEventCalendar())
                continue;
            // An absent filter means every calendar, while a present but empty set matches none.
            if (calendarIdentifiers
                && !calendarIdentifiers->contains(collection->info().calendarIdentifier))
                continue;
            collection->appendEvents(from, to, m_ownAddresses, budget, m_busySeries, result);
        }
    }
    return result;
}

QList<Reminder> IcalCalendarDatabase::incompleteReminders(const QDateTime &from,
                                                          const QDateTime &to) const
{
    QList<Reminder> result;
    for (const auto &state : m_sources) {
        if (!state->hasContent())
            continue;
        for (const auto &collection : state->loaded->collections) {
            if (collection->isReminderList())
                collection->appendIncompleteReminders(from, to, result);
        }
    }
    return result;
}

void IcalCalendarDatabase::refresh()
{
    // Restarting the timer puts the next periodic poll a full interval after this one, instead of
    // perhaps moments later.
    m_pollTimer->start(pollInterval);
    poll();
}

// --- Sources

QList<CalendarSource> IcalCalendarDatabase::sources() const
{
    return m_settings.sources();
}

// An unknown identifier gives a default status, which reads as loading and without content.
CalendarSourceStatus IcalCalendarDatabase::sourceStatus(const QString &sourceIdentifier) const
{
    const SourceState *state = find(sourceIdentifier);
    return state ? state->status : CalendarSourceStatus {};
}

Result<CalendarSource, CalendarSourceError>
IcalCalendarDatabase::addSource(CalendarSource::Kind kind, const QString &location,
                                const QString &title)
{
    // The settings check and save first. If they refuse, no state is created and nothing is
    // signalled.
    auto added = m_settings.add(kind, location, title);
    if (!added)
        return added;
    m_sources.push_back(std::make_unique<SourceState>());
    m_sources.back()->source = *added;
    start(*m_sources.back(), newBatch(), newBatch());
    updateDiscoveryWatches();
    Q_EMIT sourcesChanged();
    return added;
}

Result<void, CalendarSourceError>
IcalCalendarDatabase::removeSource(const QString &sourceIdentifier)
{
    // Saved before anything is taken down, so a list that cannot be written leaves the source
    // fully working.
    if (const auto removed = m_settings.remove(sourceIdentifier); !removed)
        return removed;
    const auto found = std::find_if(m_sources.begin(), m_sources.end(), [&](const auto &state) {
        return state->source.identifier == sourceIdentifier;
    });
    if (found == m_sources.end())
        return Success {};
    // Taken out of the list before any signal is sent, so listeners that query at once no longer
    // see it. The state itself lives on for the steps below.
    std::unique_ptr<SourceState> state = std::move(*found);
    m_sources.erase(found);
    updateDiscoveryWatches();
    m_changedSources.remove(sourceIdentifier);
    // A download in flight will not report back; its batch must not wait for it.
    if (state->feed && state->feed->isFetching())
        finishWork(*state->fetchBatch);
    // Noted before the state is destroyed. A source that never had content leaves the query
    // results as they were.
    const bool hadContent = state->hasContent();
    state.reset();
    updateWatches();
    if (hadContent)
        Q_EMIT changed();
    Q_EMIT sourcesChanged();
    // The removed source may have been the last one that startup was waiting for.
    updateStarting();
    return Success {};
}

QStringList IcalCalendarDatabase::ownAddresses() const
{
    return m_settings.ownAddresses();
}

Result<void, CalendarSourceError>
IcalCalendarDatabase::setOwnAddresses(const QStringList &addresses)
{
    if (const auto saved = m_settings.setOwnAddresses(addresses); !saved)
        return saved;
    QSet<QString> updated;
    for (const QString &address : m_settings.ownAddresses())
        updated.insert(address);
    // Compared as sets, so a mere change of order is saved but does not make listeners query
    // again.
    if (updated == m_ownAddresses)
        return Success {};
    m_ownAddresses = updated;
    if (hasReadableSource())
        Q_EMIT changed();
    return Success {};
}

// --- Loading

void IcalCalendarDatabase::start(SourceState &state, const std::shared_ptr<Batch> &batch,
                                 const std::shared_ptr<Batch> &downloads)
{
    if (state.source.kind != CalendarSource::Kind::url) {
        loadLocal(state, batch);
        return;
    }
    // The feed must exist before the cache job starts, since that job's completion step hands it
    // the validators and starts the download.
    state.feed = std::make_unique<IcsFeed>(m_network, m_clock, state.source.location);
    loadFeedCache(state, batch, downloads);
}

void IcalCalendarDatabase::loadLocal(SourceState &state, const std::shared_ptr<Batch> &batch)
{
    // Copied because the worker may still run after the SourceState has changed or gone. The time
    // limit is likewise worked out here, so the worker needs no access to the clock.
    const CalendarSource source = state.source;
    const QDateTime keepFrom = this->keepFrom();
    runJob(state, batch, [source, keepFrom](const LoadedSource *previous) {
        return JobOutput {source.kind == CalendarSource::Kind::file
                              ? IcalSourceLoader::loadFile(source, previous, keepFrom)
                              : IcalSourceLoader::loadFolder(source, previous, keepFrom),
                          {},
                          {}};
    });
}

// Reads the cached copy in the first batch and starts the download once that result is applied.
// Without a cached copy the output stays empty and has no error, which apply() shows as still
// loading.
void IcalCalendarDatabase::loadFeedCache(SourceState &state, const std::shared_ptr<Batch> &batch,
                                         const std::shared_ptr<Batch> &downloads)
{
    const CalendarSource source = state.source;
    const QDateTime keepFrom = this->keepFrom();
    runJob(
        state, batch,
        [source, keepFrom](const LoadedSource *) {
            JobOutput output;
            if (const auto cached = IcsFeed::readCache(source.location)) {
                output.loaded = IcalSourceLoader::loadFeed(source, cached->body, nullptr, keepFrom);
                // Validators are passed on only if the cached body could be parsed. Otherwise the
                // server might answer "not modified" for content that is not at hand.
                if (!output.loaded.error) {
                    output.etag = cached->etag;
                    output.lastModified = cached->lastModified;
                }
            }
            return output;
        },
        [this, downloads](SourceState &state, const JobOutput &output) {
            state.feed->setValidators(output.etag, output.lastModified);
            // Starts before runJob() finishes the cache job, so the count of pending work doesn't
            // touch zero between the two and loadingFinished() isn't sent early.
            fetchFeed(state, downloads);
        });
}

void IcalCalendarDatabase::fetchFeed(SourceState &state, const std::shared_ptr<Batch> &batch)
{
    // The running download already counts in its own batch, so a poll that comes meanwhile adds
    // nothing to its new one.
    if (state.feed->isFetching())
        return;
    beginWork(*batch);
    state.fetchBatch = batch;
    const QString identifier = state.source.identifier;
    state.feed->fetch([this, identifier, batch](const IcsFeed::Response &response) {
        // Looked up again because the source may have been removed since the request began.
        SourceState *state = find(identifier);
        if (!state) {
            finishWork(*batch);
            return;
        }
        state->fetchBatch.reset();
        CalendarSourceStatus status = state->status;
        switch (response.kind) {
        case IcsFeed::Response::Kind::content:
            // parseFeed() counts its job in the same batch before this download finishes: pending
            // goes from 1 to 2, back to 1 below, and to 0 when the parsed result lands. The change
            // is therefore reported with the new content in place.
            parseFeed(*state, batch, response.body, response.etag, response.lastModified);
            break;
        case IcsFeed::Response::Kind::notModified:
            // The content already loaded is confirmed current, so an earlier failure is cleared
            // and only the time moves on.
            status.state = CalendarSourceStatus::State::ready;
            status.error.reset();
            status.detail.clear();
            status.updatedAt = m_clock.now();
            setStatus(*state, status);
            break;
        case IcsFeed::Response::Kind::failed:
            // Logged only when the failure differs from the last one, so a server that stays down
            // doesn't fill the log at each poll.
            if (status.error != response.error || status.detail != response.detail)
                qCWarning(lcCalendarDatabase).noquote().nospace()
                    << "Could not update the calendar " << state->label() << ": "
                    << (response.detail.isEmpty() ? description(response.error) : response.detail);
            // Loaded content, hasContent and updatedAt are left alone, so the last good calendar
            // stays in use and its age remains visible.
            status.state = CalendarSourceStatus::State::failed;
            status.error = response.error;
            status.detail = response.detail;
            setStatus(*state, status);
            break;
        }
        finishWork(*batch);
    });
}

void IcalCalendarDatabase::parseFeed(SourceState &state, const std::shared_ptr<Batch> &batch,
                                     const QByteArray &body, const QString &etag,
                                     const QString &lastModified)
{
    const CalendarSource source = state.source;
    const QDateTime keepFrom = this->keepFrom();
    runJob(
        state, batch,
        [source, body, etag, lastModified, keepFrom](const LoadedSource *previous) {
            JobOutput output {IcalSourceLoader::loadFeed(source, body, previous, keepFrom), etag,
                              lastModified};
            // Written on the worker, and only for a body that parsed, so a broken download never
            // replaces a good cached copy. A failed write costs just the cache: the parsed content
            // is still used.
            if (!output.loaded.error
                && !IcsFeed::writeCache(source.location, {body, etag, lastModified}))
                qCWarning(lcCalendarDatabase).noquote()
                    << "Could not cache the calendar"
                    << (source.title.isEmpty() ? IcsFeed::redacted(source.location) : source.title);
            return output;
        },
        [](SourceState &state, const JobOutput &output) {
            // A body we could not read is asked for again next time.
            if (!output.loaded.error)
                state.feed->setValidators(output.etag, output.lastModified);
        });
}

// Runs work on the pool and takes its result over on this object's thread. The work function must
// use only what it captured and the previous content passed to it. The optional then step runs
// after apply(), and only if the result was accepted.
void IcalCalendarDatabase::runJob(SourceState &state, const std::shared_ptr<Batch> &batch,
                                  std::function<JobOutput(const LoadedSource *previous)> work,
                                  std::function<void(SourceState &, const JobOutput &)> then)
{
    beginWork(*batch);
    const quint64 generation = ++state.requestedGeneration;
    const QString identifier = state.source.identifier;
    // Sharing ownership keeps the old content alive for the worker even if another result replaces
    // it in the meantime.
    const std::shared_ptr<const LoadedSource> previous = state.loaded;
    m_pool.start([this, identifier, generation, batch, previous, work = std::move(work),
                  then = std::move(then)] {
        auto output = std::make_shared<JobOutput>(work(previous.get()));
        // The queued call moves the result to this object's thread; nothing before it in the job
        // changes the object.
        QMetaObject::invokeMethod(
            this,
            [this, identifier, generation, batch, output, then] {
                SourceState *state = find(identifier);
                // A result is dropped if its source is gone or a newer one has landed. If jobs 1
                // and 2 overlap and 2 arrives first, appliedGeneration is 2 and job 1 then fails
                // the test.
                if (state && generation > state->appliedGeneration) {
                    state->appliedGeneration = generation;
                    apply(*state, std::make_shared<const LoadedSource>(std::move(output->loaded)),
                          *batch);
                    if (then)
                        then(*state, *output);
                }
                // Runs for dropped results too, since their work was counted when it began.
                finishWork(*batch);
            },
            Qt::QueuedConnection);
    });
}

void IcalCalendarDatabase::apply(SourceState &state, std::shared_ptr<const LoadedSource> loaded,
                                 Batch &batch)
{
    // The old state must be read before loaded is replaced. Content appearing, disappearing or
    // getting another fingerprint marks the batch; an identical reload leaves it unmarked.
    const bool hadContent = state.hasContent();
    const QByteArray before = hadContent ? state.loaded->fingerprint : QByteArray();
    state.loaded = std::move(loaded);
    if (state.hasContent() != hadContent || state.loaded->fingerprint != before)
        batch.changed = true;

    CalendarSourceStatus status = state.status;
    status.hasContent = state.hasContent();
    if (state.loaded->error) {
        // A file that stays broken is logged once, not at each poll, because the status still
        // holds the same error and detail.
        if (status.error != state.loaded->error || status.detail != state.loaded->errorDetail)
            qCWarning(lcCalendarDatabase).noquote().nospace()
                << "Could not read the calendar " << state.label() << ": "
                << (state.loaded->errorDetail.isEmpty() ? description(*state.loaded->error)
                                                        : state.loaded->errorDetail)
                << (hadContent ? " (keeping what was read before)" : "");
        status.state = CalendarSourceStatus::State::failed;
        status.error = state.loaded->error;
        status.detail = state.loaded->errorDetail;
    } else {
        // A subscription without a cached copy waits for its download.
        status.state = status.hasContent ? CalendarSourceStatus::State::ready
                                         : CalendarSourceStatus::State::loading;
        status.error.reset();
        status.detail.clear();
        // An empty result without an error is no reading of the calendar, so it must not look like
        // a recent update.
        if (status.hasContent)
            status.updatedAt = m_clock.now();
    }
    setStatus(state, status);
    // The new content may name other paths, and a replaced file may need watching again.
    updateWatches();
}

void IcalCalendarDatabase::setStatus(SourceState &state, const CalendarSourceStatus &status)
{
    // updatedAt is part of the comparison, so a reload of unchanged content still signals when its
    // time differs, and the time shown stays right.
    if (state.status == status)
        return;
    state.status = status;
    Q_EMIT sourcesChanged();
}

void IcalCalendarDatabase::beginWork(Batch &batch)
{
    ++batch.pending;
    ++m_pendingWork;
}

void IcalCalendarDatabase::finishWork(Batch &batch)
{
    --m_pendingWork;
    if (--batch.pending == 0 && batch.changed) {
        // Cleared because a batch can empty and fill again: downloads join theirs one by one as
        // the cache reads land, so it may report more than once.
        batch.changed = false;
        Q_EMIT changed();
    }
    // Comes after changed(), so whoever waits for the end of loading has already been told about
    // new content.
    if (m_pendingWork == 0)
        Q_EMIT loadingFinished();
    updateStarting();
}

// Ends startup once, when the first answers are worth showing. It is called after every step that
// could settle the matter, and does nothing once startup is over.
void IcalCalendarDatabase::updateStarting()
{
    if (!m_starting)
        return;
    bool reading = false;
    bool downloading = false;
    for (const auto &state : m_sources) {
        // A subscription's first job reads its cache: local too.
        reading = reading || state->appliedGeneration == 0;
        downloading = downloading || (state->feed && state->feed->isFetching());
    }
    // Three things hold startup back: a source without any result, a download within the grace
    // period, and having no content while work is pending. The last holds even after the grace
    // period, so a lone uncached subscription is waited for until it succeeds or fails.
    if (reading || (downloading && !m_graceOver) || (!hasReadableSource() && m_pendingWork > 0))
        return;
    m_starting = false;
    m_graceTimer->stop();
    Q_EMIT startupFinished();
}

QDateTime IcalCalendarDatabase::keepFrom() const
{
    // Worked out anew for each load, so the limit on past items moves forward with the clock.
    return m_clock.now().addSecs(-keepPastSeconds);
}

std::shared_ptr<IcalCalendarDatabase::Batch> IcalCalendarDatabase::newBatch() const
{
    return std::make_shared<Batch>();
}

// --- Watching and polling

void IcalCalendarDatabase::pathChanged(const QString &path)
{
    // Several sources can depend on the same path, so all of them are marked, not just the first.
    for (const auto &state : m_sources) {
        if (state->loaded && state->loaded->watchPaths.contains(path))
            m_changedSources.insert(state->source.identifier);
    }
    if (!m_changedSources.isEmpty())
        m_settleTimer->start(settleDelay);
}

void IcalCalendarDatabase::reloadChanged()
{
    // Emptied before the loads start, so changes seen from now on are collected for the next
    // round.
    const QSet<QString> changedSources = std::exchange(m_changedSources, {});
    const auto batch = newBatch();
    for (const auto &state : m_sources) {
        if (changedSources.contains(state->source.identifier))
            loadLocal(*state, batch);
    }
}

void IcalCalendarDatabase::poll()
{
    // Watches can miss changes (a file replaced while its folder was gone, an
    // item edited in place), so local sources are read again too; unchanged
    // content reports no change.
    const auto batch = newBatch();
    const auto downloads = newBatch();
    for (const auto &state : m_sources) {
        // A subscription with no result yet is skipped, because its cache job is still to land and
        // will start the download itself.
        if (state->source.kind != CalendarSource::Kind::url)
            loadLocal(*state, batch);
        else if (state->appliedGeneration > 0)
            fetchFeed(*state, downloads);
    }
    adoptDiscovered();
}

void IcalCalendarDatabase::adoptDiscovered()
{
    // The settings have already saved these sources and given them identifiers; what remains is to
    // create their states.
    const QList<CalendarSource> added = m_settings.adoptDiscovered();
    if (!added.isEmpty()) {
        const auto batch = newBatch();
        for (const CalendarSource &source : added) {
            m_sources.push_back(std::make_unique<SourceState>());
            m_sources.back()->source = source;
            // Discovery yields only files and folders, so these can skip start() and its feed
            // setup.
            loadLocal(*m_sources.back(), batch);
        }
        Q_EMIT sourcesChanged();
    }
    // Runs even if nothing was added, since a parent folder may have appeared and the watch must
    // move closer.
    updateDiscoveryWatches();
}

void IcalCalendarDatabase::updateDiscoveryWatches()
{
    // Watching the nearest folder that exists sees the place appear, however
    // many of its parents are still missing; each step down moves the watch.
    QSet<QString> listed;
    for (const auto &state : m_sources)
        listed.insert(state->source.location);
    QSet<QString> wanted;
    for (const QString &location : CalendarSourceSettings::discoveryLocations()) {
        if (listed.contains(location) || m_settings.dismissedLocations().contains(location))
            continue;
        // Starts at the parent of the wanted place and climbs until a folder exists. If only the
        // data folder is there, that is watched for the Evolution calendar; once "evolution"
        // appears inside it, the next call watches that instead. The root test ends the climb.
        QFileInfo folder(QFileInfo(location).absolutePath());
        while (!folder.isDir() && !folder.isRoot())
            folder.setFile(folder.absolutePath());
        wanted.insert(folder.absoluteFilePath());
    }
    QSet<QString> watched;
    for (const QString &path : m_discoveryWatcher.directories())
        watched.insert(path);
    // Only the differences are applied, which leaves the other watches undisturbed. The empty
    // checks matter because Qt warns when given an empty list.
    if (const QSet<QString> stale = watched - wanted; !stale.isEmpty())
        m_discoveryWatcher.removePaths(stale.values());
    if (const QSet<QString> missing = wanted - watched; !missing.isEmpty())
        m_discoveryWatcher.addPaths(missing.values());
}

void IcalCalendarDatabase::updateWatches()
{
    QSet<QString> wanted;
    for (const auto &state : m_sources) {
        if (!state->loaded)
            continue;
        for (const QString &path : state->loaded->watchPaths) {
            // A missing path cannot be watched. It is tried again after a later load, once it
            // exists.
            if (QFileInfo::exists(path))
                wanted.insert(path);
        }
    }
    QSet<QString> watched;
    // Asked of the watcher itself, not remembered: Qt stops watching a file that is removed or
    // renamed, so one replaced on saving shows up as missing here and is added again.
    for (const QString &path : m_watcher.files() + m_watcher.directories())
        watched.insert(path);
    const QSet<QString> stale = watched - wanted;
    const QSet<QString> missing = wanted - watched;
    if (!stale.isEmpty())
        m_watcher.removePaths(stale.values());
    if (!missing.isEmpty())
        m_watcher.addPaths(missing.values());
}

// Returns null for a source that has been removed, which completion steps must expect. The pointer
// is good only until the source is removed, so it is not kept across the event loop.
IcalCalendarDatabase::SourceState *IcalCalendarDatabase::find(const QString &identifier) const
{
    for (const auto &state : m_sources) {
        if (state->source.identifier == identifier)
            return state.get();
    }
    return nullptr;
}

} // namespace quenrow
