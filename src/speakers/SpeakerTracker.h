#pragma once

#include "base/CancellationToken.h"
#include "base/Result.h"
#include "capture/PcmBuffer.h"
#include "platform/speech/DiarizerEngine.h"
#include "transcription/PartySource.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

class OrderedAudioSinkMailbox;
class SerialQueue;

// The failures start() reports itself.
struct SpeakerTrackerError
{
    enum class Kind {
        underlying, // the description of the failure that caused it
        modelsMissing,
        cancelled, // the caller cancelled the start
    };

    Kind kind = Kind::underlying;
    QString text;

    QString description() const;
};

// Listens to one recording's microphone and tells who is speaking: it feeds the committed
// microphone audio to the streaming diarizer on a worker of its own, confirms changes of
// the dominant speaker slot, binds the enrolled voice to one slot as the party "you", and
// answers which party spoke most around a moment of the microphone track. Used from the
// main thread; only its sink is called from other threads. A tracker that cannot start
// never stops the recording: it then simply has no speaker information.
class SpeakerTracker : public QObject, public PartySource
{
    Q_OBJECT

public:
    // What the app wires and tests replace.
    struct Services
    {
        DiarizerEngine *engine = nullptr;
        std::function<bool()> modelInstalled;
        // The installed model file, or why it cannot be resolved.
        std::function<Result<QString, QString>()> modelFile;
        speech::StreamingSettings preset = speech::StreamingSettings::live();

        // The engine, the installed check and the model file of the diarizer's installer.
        static Services installed();
    };

    struct HistoryEntry
    {
        double time = 0.0; // seconds of microphone audio up to this update
        std::optional<int> slot;

        bool operator==(const HistoryEntry &) const = default;
    };

    static constexpr int MailboxCapacity = 200;
    static constexpr int HistoryLimit = 60000;
    static constexpr int SpeakerSlots = 4;
    static constexpr int ConfirmationsRequired = 2;
    static constexpr double EnrollmentSampleRate = 48000.0;

    explicit SpeakerTracker(Services services, QObject *parent = nullptr);
    ~SpeakerTracker() override;

    // Confirmed changes only, always with a value, on the main thread.
    std::function<void(std::optional<int> slot)> onSpeakerChange;
    std::function<void(std::optional<Party> party)> onPartyChange;

    using MicSink = std::function<void(const PcmBuffer &buffer)>;

    // Safe to call from any thread; holds the mailbox, not the tracker.
    MicSink micSink() const;

    // Samples of the enrolled voice at 48 kHz, empty for none. Succeeds at once when
    // already running. Cancelling the token ends a start that has not finished with the
    // cancelled error, and no worker is left behind.
    QCoro::Task<Result<void, SpeakerTrackerError>> start(std::vector<float> enrollmentSamples = {},
                                                         CancellationToken cancel = {});
    // Idempotent.
    void stop();

    bool isRunning() const { return m_backend != nullptr; }
    bool hasActiveEnrollment() const override;
    bool enrollmentBindFailed() const { return m_enrollmentBindFailed; }
    // Waits for the audio queued before the call to be diarized.
    std::optional<PartyShare> partyAt(double time, double tolerance) const override;
    // Every query in one visit to the worker, so all see the same history.
    QList<std::optional<PartyShare>> partiesAt(const QList<PartyQuery> &queries) const override;
    // The history so far, oldest first; empty when not running. Waits as partyAt does.
    QList<HistoryEntry> history() const;

    // The current speaker of one update: the strongest slot of the latest tentative frame
    // when it reaches 0.5, else the speaker of the segment that ends last.
    static std::optional<int> dominantSpeaker(const speech::TimelineUpdate &update);
    // 16-bit samples of channel 0 scaled by 1/32767, unclipped.
    static std::vector<float> extractFloatSamples(const PcmBuffer &buffer);

    static QString partyName(Party party);
    static std::optional<Party> partyFromName(const QString &name);

private:
    struct Backend;

    Services m_services;
    std::shared_ptr<OrderedAudioSinkMailbox> m_sinkMailbox;
    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<Backend> m_backend;
    bool m_enrollmentBindFailed = false;
};

} // namespace quenrow
