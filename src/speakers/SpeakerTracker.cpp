/*
 * Turns microphone buffers into speaker and party changes, and answers who spoke at a given time.
 * Buffers enter through the mailbox, which holds them until start() has loaded the model, bound
 * the enrolled voice if there is one and installed a worker. The worker then runs the diarizer on
 * a serial queue, records the dominant slot against the track's time, debounces it and posts
 * confirmed changes to the main thread. Questions about the past go through the same queue, so the
 * history needs no lock. stop() detaches the mailbox first and then queues the worker's last job.
 */
#include "speakers/SpeakerTracker.h"

#include "base/FileSystemError.h"
#include "base/Logging.h"
#include "base/QueuedHandOver.h"
#include "base/SerialQueue.h"
#include "platform/paths/DataFolders.h"
#include "platform/speech/OffThread.h"
#include "speakers/OrderedAudioSinkMailbox.h"
#include "speakers/SpeakerChangeDebouncer.h"
#include "transcription/SortformerInstaller.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>

QUENROW_LOGGING_CATEGORY(lcSpeakerTracker, "SpeakerTracker")

namespace quenrow {

namespace {

// Hands a value to the main thread. The tracker pointer is only read there, so a tracker
// destroyed meanwhile is simply skipped.
template<typename T>
void postToTracker(const QPointer<SpeakerTracker> &tracker,
                   std::function<void(std::optional<T>)> SpeakerTracker::*callback, T value)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), handedOver([tracker, callback, value] {
                                  if (tracker && (tracker.data()->*callback))
                                      (tracker.data()->*callback)(value);
                              }),
                              Qt::QueuedConnection);
}

} // namespace

QString SpeakerTrackerError::description() const
{
    switch (kind) {
    case Kind::modelsMissing:
        return QStringLiteral("Speaker-diarization model not installed.");
    case Kind::underlying:
    case Kind::cancelled:
        return text;
    }
    return text;
}

SpeakerTracker::Services SpeakerTracker::Services::installed()
{
    Services services;
    services.engine = &DiarizerEngine::shared();
    services.modelInstalled = [] { return SortformerInstaller::hasCompleteInstallOnDisk(); };
    // The thrown file error becomes a failed result here, so that start() can return it to its
    // caller like its other failures instead of letting an exception through.
    services.modelFile = []() -> Result<QString, QString> {
        try {
            return DataFolders::installedDiarizerModelFile();
        } catch (const FileSystemError &error) {
            return Failure {error.description()};
        }
    };
    return services;
}

// The running diarization worker. Everything but the callbacks and the enrolled slot is
// used only on the queue. Queue jobs hold it weakly, except the stop job.
struct SpeakerTracker::Backend : std::enable_shared_from_this<SpeakerTracker::Backend>
{
    std::shared_ptr<DiarizerEngine::Diarizer> diarizer;
    std::shared_ptr<SerialQueue> queue;
    QPointer<SpeakerTracker> tracker;
    // The slot the user's voice was bound to, or nothing without a usable enrollment. It is set
    // before the worker is published and not changed afterwards, so the main thread may read it
    // without the queue.
    std::optional<int> enrolledSlot;

    SpeakerChangeDebouncer debouncer {ConfirmationsRequired};
    qint64 diagProcessCounter = 0;
    // Set by the stop job. A delivery that had already picked up the consumer can queue its job
    // behind that one; the job then finds this set and does nothing.
    bool stopped = false;
    double recordingTime = 0.0;
    // Oldest first, with times that do not decrease; the binary search in partyAt() depends on
    // that order.
    std::deque<HistoryEntry> slotHistory;
    std::optional<Party> lastEmittedParty;

    // Runs on the delivering thread and does no more than queue work. Gaps take the queue as well,
    // so time advances in the same order as the audio around them.
    void enqueue(const OrderedAudioSinkEvent &event)
    {
        if (const auto *buffer = std::get_if<PcmBuffer>(&event)) {
            enqueueAudio(*buffer);
            return;
        }
        const double seconds = std::get<ElapsedGap>(event).seconds;
        // A negative or non-finite step would break the rising order of the history times.
        if (!std::isfinite(seconds) || seconds <= 0)
            return;
        queue->async([weak = weak_from_this(), seconds] {
            const auto self = weak.lock();
            if (!self || self->stopped)
                return;
            self->recordingTime += seconds;
            qCCritical(lcSpeakerTracker).noquote()
                << QString::asprintf("SpeakerTracker startup backlog overflowed; advanced "
                                     "timeline by %.2fs without diarization",
                                     seconds);
        });
    }

    void enqueueAudio(const PcmBuffer &buffer)
    {
        // Converted before queueing, so the job owns plain samples and does not refer to the
        // caller's buffer. One sample per frame remains, so 4800 of them at 48000 Hz last 0.1 s.
        std::vector<float> samples = extractFloatSamples(buffer);
        if (samples.empty())
            return;
        const double rate = buffer.format.sampleRate;
        const double duration = double(samples.size()) / rate;
        queue->async([weak = weak_from_this(), samples = std::move(samples), rate, duration] {
            const auto self = weak.lock();
            if (self && !self->stopped)
                self->diarize(samples, rate, duration);
        });
    }

    void diarize(const std::vector<float> &samples, double rate, double duration)
    {
        const auto added = diarizer->addAudio(samples, rate);
        // The timeline is the microphone track's: a buffer that could not be diarized
        // still took its time there, or every later entry would be early.
        recordingTime += duration;
        if (!added) {
            logFailure(added.error());
            return;
        }
        const auto update = diarizer->process();
        if (!update) {
            logFailure(update.error());
            return;
        }
        // No update means no history entry, although the time has already moved on.
        if (!update.value())
            return;

        const std::optional<int> dominant = dominantSpeaker(*update.value());
        // An update without a dominant speaker is recorded too: partyAt() passes over such entries
        // and the stop summary counts them as silence.
        slotHistory.push_back({recordingTime, dominant});
        while (slotHistory.size() > size_t(HistoryLimit))
            slotHistory.pop_front();

        if (++diagProcessCounter % 40 == 0) {
            qCInfo(lcSpeakerTracker).noquote()
                << QStringLiteral("Sortformer process #%1 dominant=%2 t=%3s")
                       .arg(diagProcessCounter)
                       .arg(dominant ? QString::number(*dominant) : QStringLiteral("nil"))
                       .arg(QString::asprintf("%.1f", recordingTime));
        }
        applyDebounce(dominant);
    }

    static void logFailure(const SpeechEngineError &error)
    {
        if (error.kind == SpeechEngineError::Kind::cancelled)
            return;
        qCCritical(lcSpeakerTracker).noquote()
            << QStringLiteral("Sortformer process failed: ") + error.description;
    }

    void applyDebounce(std::optional<int> dominant)
    {
        const std::optional<int> slot = debouncer.observe(dominant);
        if (!slot)
            return;
        qCInfo(lcSpeakerTracker).noquote()
            << QStringLiteral("SpeakerChange emit speakerId=%1").arg(*slot);
        postToTracker<int>(tracker, &SpeakerTracker::onSpeakerChange, *slot);
        if (!enrolledSlot)
            return;
        const Party party = *slot == *enrolledSlot ? Party::you : Party::other;
        // Two slots can map to the same party: with slot 0 enrolled, a change from 1 to 2 posts a
        // speaker change but no second "other".
        if (party == lastEmittedParty)
            return;
        lastEmittedParty = party;
        qCInfo(lcSpeakerTracker).noquote()
            << QStringLiteral("PartyChange emit party=") + partyName(party);
        postToTracker<Party>(tracker, &SpeakerTracker::onPartyChange, party);
    }

    // Counts the entries from time - tolerance to time + tolerance, both ends included, and
    // returns the majority with its share. With slot 0 enrolled, entries 0, 0, 1 and none in the
    // window give a total of 3 and "you" with 2/3. A window without a named slot gives nothing.
    std::optional<PartyShare> partyAt(double time, double tolerance) const
    {
        if (!enrolledSlot)
            return std::nullopt;
        int total = 0;
        int you = 0;
        // Times only grow, so the window starts where a binary search puts it: a batch of
        // queries holds the worker (and the live audio behind it) only briefly.
        const double from = time - tolerance;
        const auto first =
            std::partition_point(slotHistory.begin(), slotHistory.end(),
                                 [from](const HistoryEntry &entry) { return entry.time < from; });
        for (auto it = first; it != slotHistory.end(); ++it) {
            const HistoryEntry &entry = *it;
            if (entry.time > time + tolerance)
                break;
            if (!entry.slot)
                continue;
            ++total;
            if (*entry.slot == *enrolledSlot)
                ++you;
        }
        if (total == 0)
            return std::nullopt;
        const int other = total - you;
        // A tie goes to "you", with a share of 0.5.
        if (you >= other)
            return PartyShare {Party::you, float(you) / float(total)};
        return PartyShare {Party::other, float(other) / float(total)};
    }

    void stopJob()
    {
        stopped = true;
        (void)diarizer->flush();

        std::map<int, qint64> perSlot;
        qint64 silence = 0;
        for (const HistoryEntry &entry : slotHistory) {
            if (entry.slot)
                ++perSlot[*entry.slot];
            else
                ++silence;
        }
        // The map yields slots in ascending order and the sort is stable, so slots with equal
        // counts stay in that order.
        std::vector<std::pair<int, qint64>> counts(perSlot.begin(), perSlot.end());
        std::stable_sort(counts.begin(), counts.end(),
                         [](const auto &a, const auto &b) { return a.second > b.second; });
        QStringList slotTexts;
        for (const auto &[slot, count] : counts)
            slotTexts << QStringLiteral("slot%1=%2").arg(slot).arg(count);
        // The figures cover the entries still in the history, so a long session reports at most
        // HistoryLimit of them.
        qCInfo(lcSpeakerTracker).noquote()
            << QStringLiteral("SpeakerTracker session summary: enrolledSlot=%1 total_emits=%2 "
                              "silence=%3 %4")
                   .arg(enrolledSlot ? QString::number(*enrolledSlot) : QStringLiteral("none"))
                   .arg(slotHistory.size())
                   .arg(silence)
                   .arg(slotTexts.join(u' '));
    }
};

// The mailbox exists from construction, so a sink can be attached, and its audio held, before
// start() has finished.
SpeakerTracker::SpeakerTracker(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_sinkMailbox(std::make_shared<OrderedAudioSinkMailbox>(MailboxCapacity))
{ }

SpeakerTracker::~SpeakerTracker()
{
    stop();
    // The stop job and any audio job still holding the worker finish here, on the main
    // thread, so the queue is never torn down from its own thread.
    if (m_queue)
        m_queue->drainBlocking();
}

// The sink shares the mailbox and does not refer to the tracker, so it may still be called after
// the tracker is gone.
SpeakerTracker::MicSink SpeakerTracker::micSink() const
{
    return [mailbox = m_sinkMailbox](const PcmBuffer &buffer) { mailbox->deliver(buffer); };
}

// Loads the model and runs the enrollment off the main thread, then publishes the worker. Nothing
// is visible to the other methods until both steps are over, so leaving early needs no clean-up.
// With a worker already running it succeeds at once. A failed enrollment does not fail the start;
// it just leaves the session without parties.
QCoro::Task<Result<void, SpeakerTrackerError>>
SpeakerTracker::start(std::vector<float> enrollmentSamples, CancellationToken cancel)
{
    using Outcome = Result<void, SpeakerTrackerError>;
    const auto cancelled = [] {
        return Failure {SpeakerTrackerError {SpeakerTrackerError::Kind::cancelled,
                                             QStringLiteral("The operation was cancelled.")}};
    };

    if (m_backend)
        co_return Outcome {};
    if (!m_services.modelInstalled || !m_services.modelInstalled()) {
        qCCritical(lcSpeakerTracker).noquote()
            << "SpeakerTracker start requested but Sortformer not installed";
        co_return Failure {SpeakerTrackerError {SpeakerTrackerError::Kind::modelsMissing, {}}};
    }
    const Result<QString, QString> modelFile = m_services.modelFile();
    if (!modelFile)
        co_return Failure {
            SpeakerTrackerError {SpeakerTrackerError::Kind::underlying, modelFile.error()}};

    // The tracker may be destroyed while a step runs off the main thread.
    const QPointer<SpeakerTracker> self(this);
    // Copied to locals because the members may be gone once the coroutine resumes.
    DiarizerEngine *const engine = m_services.engine;
    const speech::StreamingSettings preset = m_services.preset;
    using Loaded = Result<std::shared_ptr<DiarizerEngine::Models>, SpeechEngineError>;
    auto loading = runOffThread<Loaded>(
        [engine, preset, file = modelFile.value()] { return engine->loadModels(preset, file); });
    const Loaded models = co_await std::move(loading);
    if (!models)
        co_return Failure {SpeakerTrackerError {SpeakerTrackerError::Kind::underlying,
                                                models.error().description}};
    // Checked after the wait and before the next use of a member: a tracker destroyed meanwhile
    // counts as cancelled.
    if (cancel.isCancelled() || !self)
        co_return cancelled();

    std::shared_ptr<DiarizerEngine::Diarizer> diarizer = engine->createDiarizer(preset);
    diarizer->initialize(models.value());

    std::optional<int> enrolledSlot;
    if (!enrollmentSamples.empty()) {
        using Enrolled = Result<std::optional<int>, SpeechEngineError>;
        // Enrollment runs the model over the whole sample: off the main thread too.
        auto enrolling = runOffThread<Enrolled>([diarizer, samples = std::move(enrollmentSamples)] {
            return diarizer->enrollSpeaker(samples, EnrollmentSampleRate, QStringLiteral("you"),
                                           true);
        });
        const Enrolled enrolled = co_await std::move(enrolling);
        if (!self)
            co_return cancelled();
        if (!enrolled) {
            // The start goes on with no enrolled slot: speaker changes are still posted, but no
            // party changes, and partyAt() answers nothing.
            m_enrollmentBindFailed = true;
            qCCritical(lcSpeakerTracker).noquote()
                << QStringLiteral("Voice enrollment failed: %1. Party classification disabled "
                                  "for this session.")
                       .arg(enrolled.error().description);
        } else if (!enrolled.value()) {
            m_enrollmentBindFailed = true;
            qCCritical(lcSpeakerTracker).noquote()
                << "Voice enrollment sample rejected by Sortformer (no dominant slot). Party "
                   "classification disabled for this session.";
        } else {
            enrolledSlot = enrolled.value();
            qCInfo(lcSpeakerTracker).noquote()
                << QStringLiteral("Voice enrollment bound to Sortformer slot %1")
                       .arg(*enrolledSlot);
        }
    }
    if (cancel.isCancelled())
        co_return cancelled();
    // Another start that ran alongside this one won.
    if (m_backend)
        co_return Outcome {};

    // Kept from one session to the next, so the jobs of a restarted session line up behind the
    // stop job of the one before.
    if (!m_queue)
        m_queue = std::make_shared<SerialQueue>(SerialQueue::labelFor(".speaker-tracker"));
    auto backend = std::make_shared<Backend>();
    backend->diarizer = std::move(diarizer);
    backend->queue = m_queue;
    backend->tracker = this;
    backend->enrolledSlot = enrolledSlot;
    // The worker must be complete before the consumer is installed, because setEventConsumer()
    // replays the backlog within the call and each of those events goes straight to the worker's
    // queue.
    m_backend = backend;
    m_sinkMailbox->setEventConsumer(
        [backend](const OrderedAudioSinkEvent &event) { backend->enqueue(event); });

    qCInfo(lcSpeakerTracker).noquote()
        << QStringLiteral("SpeakerTracker started (preset=%1, slots=%2, enrolledSlot=%3)")
               .arg(QString::fromStdString(preset.name))
               .arg(SpeakerSlots)
               .arg(enrolledSlot ? QString::number(*enrolledSlot) : QStringLiteral("none"));
    co_return Outcome {};
}

void SpeakerTracker::stop()
{
    // Done even without a worker, so that audio held so far is not replayed into a later session.
    // It also releases the mailbox's hold on the worker.
    m_sinkMailbox->setEventConsumer(nullptr);
    if (!m_backend)
        return;
    const std::shared_ptr<Backend> backend = std::move(m_backend);
    m_backend.reset();
    // The job owns the worker, so audio jobs queued ahead of it can still lock their weak pointers
    // and finish before the summary is written.
    m_queue->async([backend] { backend->stopJob(); });
    qCInfo(lcSpeakerTracker).noquote() << "SpeakerTracker stopped";
}

bool SpeakerTracker::hasActiveEnrollment() const
{
    return m_backend && m_backend->enrolledSlot.has_value();
}

std::optional<PartyShare> SpeakerTracker::partyAt(double time, double tolerance) const
{
    if (!m_backend || !m_backend->enrolledSlot)
        return std::nullopt;
    const std::shared_ptr<Backend> backend = m_backend;
    // Waits for its turn on the queue, which is why the lambda can capture the arguments by
    // reference.
    return m_queue->sync([&] { return backend->partyAt(time, tolerance); });
}

QList<std::optional<PartyShare>> SpeakerTracker::partiesAt(const QList<PartyQuery> &queries) const
{
    // The answers match the queries by position, so without an enrollment the list still has one
    // empty answer per query.
    if (queries.isEmpty() || !m_backend || !m_backend->enrolledSlot)
        return QList<std::optional<PartyShare>>(queries.size());
    const std::shared_ptr<Backend> backend = m_backend;
    // One visit to the queue serves the whole batch, so no audio job runs in between and the
    // answers rest on the same history.
    return m_queue->sync([&] {
        QList<std::optional<PartyShare>> answers;
        answers.reserve(queries.size());
        for (const PartyQuery &query : queries)
            answers.append(backend->partyAt(query.time, query.tolerance));
        return answers;
    });
}

QList<SpeakerTracker::HistoryEntry> SpeakerTracker::history() const
{
    if (!m_backend)
        return {};
    const std::shared_ptr<Backend> backend = m_backend;
    return m_queue->sync([&] {
        return QList<HistoryEntry>(backend->slotHistory.begin(), backend->slotHistory.end());
    });
}

// Prefers the newest tentative frame and falls back to segments when there are no usable frame
// probabilities. The values lie frame by frame, SpeakerSlots to a frame: with 4 slots and 3 frames
// the last row starts at index 8. If no slot in that row reaches 0.5 the answer is nobody, without
// a look at the segments.
std::optional<int> SpeakerTracker::dominantSpeaker(const speech::TimelineUpdate &update)
{
    const int frames = update.tentativeFrames;
    if (frames > 0 && update.tentativeProbabilities.size() >= size_t(SpeakerSlots) * frames) {
        const float *last =
            update.tentativeProbabilities.data() + size_t(SpeakerSlots) * (frames - 1);
        int best = 0;
        // The strict comparison leaves a tie with the lower slot.
        for (int slot = 1; slot < SpeakerSlots; ++slot) {
            if (last[slot] > last[best])
                best = slot;
        }
        if (last[best] >= 0.5f)
            return best;
        return std::nullopt;
    }
    const speech::SpeakerSegment *latest = nullptr;
    // The segment that ends last wins. Finalized segments are looked at first, so they keep the
    // place against a tentative one with the same end frame.
    for (const auto *segments : {&update.finalizedSegments, &update.tentativeSegments}) {
        for (const speech::SpeakerSegment &segment : *segments) {
            if (!latest || segment.endFrame > latest->endFrame)
                latest = &segment;
        }
    }
    if (!latest)
        return std::nullopt;
    return latest->speaker;
}

// Takes the first channel of interleaved samples: in stereo, frame 3 is read from index 6. Scaling
// maps 32767 to 1.0 and 16384 to about 0.5.
std::vector<float> SpeakerTracker::extractFloatSamples(const PcmBuffer &buffer)
{
    const qint64 frames = buffer.frameLength();
    if (frames <= 0)
        return {};
    constexpr float scale = 1.0f / 32767.0f;
    std::vector<float> samples(size_t(frames), 0.0f);
    const int channels = buffer.format.channelCount;
    for (qint64 i = 0; i < frames; ++i)
        samples[size_t(i)] = float(buffer.samples[size_t(i * channels)]) * scale;
    return samples;
}

QString SpeakerTracker::partyName(Party party)
{
    return party == Party::you ? QStringLiteral("you") : QStringLiteral("other");
}

// The inverse of partyName(), so the two must change together. The match is exact, and another
// spelling or case gives nothing.
std::optional<Party> SpeakerTracker::partyFromName(const QString &name)
{
    if (name == u"you")
        return Party::you;
    if (name == u"other")
        return Party::other;
    return std::nullopt;
}

} // namespace quenrow
