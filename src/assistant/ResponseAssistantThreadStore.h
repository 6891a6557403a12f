#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "assistant/ResponseAssistantAttemptRunner.h"
#include "assistant/ResponseAssistantTurn.h"
#include "assistant/TriggerJournalThreadState.h"
#include "base/Result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// Every meeting's memory across generations: one exchange (the action's marker
// and the answer) per usable answer, and the steering notes the user typed,
// sent whole as the next request's prior turns. Notes are bounded by size and
// count, exchanges by a cap on every accept, and the whole thread by a context
// reset once the meeting's last answer used more input than the next model's
// threshold. Lives in memory only, for the life of the process.
//
// Order of entries is by one sequence counter for all meetings: an exchange
// takes the number reserved when its request was prepared, so a note typed
// while the answer streamed sorts after it.
//
// A plain value; main thread only.
class ResponseAssistantThreadStore
{
public:
    enum class SteeringError {
        empty,
        noteTooLong,
        meetingFull,
    };

    // What one generation's request sends of the thread; handed back to accept.
    struct Prepared
    {
        QList<ResponseAssistantTurn> priorTurns;
        TriggerJournalThreadState journalState;
        QUuid meetingID;
        qint64 sequence = 0; // reserved for this generation's exchange
    };

    static constexpr qint64 maxNoteBytes = 16 * 1024;
    static constexpr qint64 maxMeetingNoteBytes = 32 * 1024;
    static constexpr qsizetype maxMeetingNotes = 64;
    // The cap the engine passes to accept.
    static constexpr int engineExchangeCap = 80;

    // Appends the note, trimmed of blanks, to the meeting's thread. A refused
    // note changes nothing.
    Result<void, SteeringError> addSteering(const QString &note, const QUuid &meetingID);

    // Called once just before each request: compacts the thread when the
    // meeting's last answer went over the model's threshold, and always
    // reserves a sequence number.
    Prepared prepare(const QUuid &meetingID, const QString &model);

    // Records the exchange of a finished generation when its outcome may be
    // kept, then trims the meeting to `exchangeCap` exchanges. A preparation
    // of another meeting, or one already accepted, records nothing.
    void accept(const QUuid &meetingID, const ResponseAssistantActionReference &action,
                const ResponseAssistantAttemptRunner::Outcome &outcome,
                const std::optional<Prepared> &prepared, int exchangeCap);

    // Input tokens above which a request to this model first compacts the thread.
    static qint64 contextResetThreshold(const QString &model);
    // How many exchanges a context reset keeps of `currentExchangeCount`.
    static int contextPressureExchangeCap(qsizetype currentExchangeCount);
    // The user turn that stands for an earlier generation of this action.
    static QString userMarker(const ResponseAssistantActionReference &action);

    static QString steeringPrefix();
    static QString contextCompactionReason();

private:
    struct Entry
    {
        qint64 sequence = 0;
        QList<ResponseAssistantTurn> turns;
        qint64 steeringBytes = 0; // 0 for an exchange

        bool isExchange() const { return steeringBytes == 0; }
    };

    // The entries without their middle exchanges: the first and the newest
    // cap - 1 stay, and every note.
    static QList<Entry> compact(const QList<Entry> &entries, int exchangeCap);
    static qsizetype exchangeCount(const QList<Entry> &entries);
    qint64 reserveSequence() { return m_nextSequence++; }

    QHash<QUuid, QList<Entry>> m_entriesByMeeting;
    QHash<QUuid, qint64> m_effectiveInputByMeeting;
    qint64 m_nextSequence = 0;
};

QString description(ResponseAssistantThreadStore::SteeringError error);

} // namespace quenrow
