/*
 * Keeps each meeting's thread as a list of entries in sequence order, where a note carries its
 * byte size and an exchange carries zero. prepare() flattens the list into prior turns and
 * reserves the number under which accept() files the answer when the preparation is handed back.
 * accept() also stores the answer's input tokens, which the next prepare() compares with its
 * model's threshold to decide on a compaction. Compaction drops exchanges only, so notes are held
 * down by the checks in addSteering() alone.
 */
#include "assistant/ResponseAssistantThreadStore.h"

#include "assistant/VisibleText.h"

#include <algorithm>
#include <limits>

namespace quenrow {

namespace {

// A missing count adds 0: 1000, none and 500 give 1500. On overflow the result stays at the
// maximum, since a wrapped negative total would look like a small context and never trigger a
// reset.
qint64 saturatingSum(std::initializer_list<std::optional<qint64>> counts)
{
    qint64 total = 0;
    for (const auto &count : counts) {
        if (__builtin_add_overflow(total, count.value_or(0), &total))
            return std::numeric_limits<qint64>::max();
    }
    return total;
}

} // namespace

// The limits are written out in these texts, so a change to maxNoteBytes, maxMeetingNoteBytes or
// maxMeetingNotes needs a change here too.
QString description(ResponseAssistantThreadStore::SteeringError error)
{
    switch (error) {
    case ResponseAssistantThreadStore::SteeringError::empty:
        return QStringLiteral("Enter a direction to add to this meeting.");
    case ResponseAssistantThreadStore::SteeringError::noteTooLong:
        return QStringLiteral("Keep each direction or pasted document within 16 KiB of text. "
                              "Your draft is unchanged.");
    case ResponseAssistantThreadStore::SteeringError::meetingFull:
        return QStringLiteral("This meeting's steering limit is full (32 KiB or 64 notes). "
                              "Your draft is unchanged.");
    }
    Q_UNREACHABLE();
    return {};
}

QString ResponseAssistantThreadStore::steeringPrefix()
{
    return QStringLiteral("Operator steering (typed by the user, not spoken transcript):");
}

QString ResponseAssistantThreadStore::contextCompactionReason()
{
    return QStringLiteral("context-compaction");
}

Result<void, ResponseAssistantThreadStore::SteeringError>
ResponseAssistantThreadStore::addSteering(const QString &note, const QUuid &meetingID)
{
    const QString trimmed = trimmedVisible(note);
    // Measured in UTF-8 bytes, not QString's UTF-16 units: "é" counts 2.
    const qint64 bytes = trimmed.toUtf8().size();
    // A note of zero bytes must never be stored, because isExchange() tells notes from exchanges
    // by that size.
    if (bytes == 0)
        return Failure {SteeringError::empty};
    if (bytes > maxNoteBytes)
        return Failure {SteeringError::noteTooLong};

    // value() does not insert, so a refused note leaves no empty list behind for the meeting.
    const QList<Entry> entries = m_entriesByMeeting.value(meetingID);
    const auto notes = std::count_if(entries.begin(), entries.end(),
                                     [](const Entry &entry) { return !entry.isExchange(); });
    if (notes >= maxMeetingNotes)
        return Failure {SteeringError::meetingFull};
    qint64 storedBytes = 0;
    for (const Entry &entry : entries)
        storedBytes += entry.steeringBytes;
    // Reaching the limit exactly is allowed: two notes of 16 KiB fit, and one more byte is
    // refused. The prefix added below is not counted.
    if (storedBytes + bytes > maxMeetingNoteBytes)
        return Failure {SteeringError::meetingFull};

    const ResponseAssistantTurn turn {ResponseAssistantTurn::Role::user,
                                      steeringPrefix() + u'\n' + trimmed};
    // The number just reserved is higher than all earlier ones, so appending keeps the list
    // sorted.
    m_entriesByMeeting[meetingID].append(Entry {reserveSequence(), {turn}, bytes});
    return Success {};
}

ResponseAssistantThreadStore::Prepared ResponseAssistantThreadStore::prepare(const QUuid &meetingID,
                                                                             const QString &model)
{
    Prepared prepared;
    prepared.meetingID = meetingID;

    const auto total = m_effectiveInputByMeeting.constFind(meetingID);
    // The total comes from the previous answer, while the threshold belongs to the model about to
    // be used, so switching to a smaller model can trigger a reset by itself.
    if (total != m_effectiveInputByMeeting.cend() && *total > contextResetThreshold(model)) {
        // Forgotten once acted on, so another prepare() before the next accepted answer does not
        // compact again.
        m_effectiveInputByMeeting.erase(total);
        const auto thread = m_entriesByMeeting.find(meetingID);
        if (thread != m_entriesByMeeting.end())
            *thread = compact(*thread, contextPressureExchangeCap(exchangeCount(*thread)));
        prepared.journalState.resetReason = contextCompactionReason();
    }

    const QList<Entry> entries = m_entriesByMeeting.value(meetingID);
    for (const Entry &entry : entries)
        prepared.priorTurns.append(entry.turns);
    // Counted after any compaction. An exchange holds two turns and a note one, so 3 exchanges and
    // 2 notes give turnIndex 3 and messageCount 8.
    prepared.journalState.turnIndex = exchangeCount(entries);
    prepared.journalState.messageCount = prepared.priorTurns.size();
    prepared.sequence = reserveSequence();
    return prepared;
}

void ResponseAssistantThreadStore::accept(const QUuid &meetingID,
                                          const ResponseAssistantActionReference &action,
                                          const ResponseAssistantAttemptRunner::Outcome &outcome,
                                          const std::optional<Prepared> &prepared, int exchangeCap)
{
    if (!outcome.appendEligible())
        return;
    if (prepared && prepared->meetingID != meetingID)
        return;

    // Without a preparation the exchange takes a fresh number and so sorts last.
    const qint64 sequence = prepared ? prepared->sequence : reserveSequence();
    QList<Entry> &entries = m_entriesByMeeting[meetingID];
    const bool alreadyRecorded =
        std::any_of(entries.begin(), entries.end(),
                    [&](const Entry &entry) { return entry.sequence == sequence; });
    if (alreadyRecorded)
        return;

    entries.append(Entry {sequence,
                          {{ResponseAssistantTurn::Role::user, userMarker(action)},
                           {ResponseAssistantTurn::Role::assistant, outcome.responseContent}},
                          0});
    // The reserved number can be lower than those of notes added since: if prepare() took 5 and a
    // note then took 6, the exchange is appended after the note and moves in front of it here.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.sequence < b.sequence; });
    entries = compact(entries, exchangeCap);

    // Replaces the earlier total instead of adding to it, because each request already carries the
    // whole thread.
    const AnthropicUsage &usage = outcome.lastAttemptUsageForContext;
    m_effectiveInputByMeeting.insert(meetingID,
                                     saturatingSum({usage.inputTokens, usage.cacheReadInputTokens,
                                                    usage.cacheCreationInputTokens}));
}

// Matches fragments of the lower-cased model id. "haiku" is tested first and wins over the others;
// an id that matches nothing gets the lower threshold, so it compacts earlier.
qint64 ResponseAssistantThreadStore::contextResetThreshold(const QString &model)
{
    constexpr qint64 standard = 150'000;
    constexpr qint64 large = 750'000;
    const QString id = model.toLower();
    if (id.contains(u"haiku"))
        return standard;
    for (const auto *largeModel : {u"opus", u"sonnet", u"fable", u"gpt-5.6-sol", u"gpt-6-astra"}) {
        if (id.contains(QStringView(largeModel)))
            return large;
    }
    return standard;
}

// Keeps about half: 3 gives 2, 10 gives 5, 23 gives 11, and 24 or more gives 12. One or two
// exchanges are all kept, and 0 gives 1 so that the cap is never zero.
int ResponseAssistantThreadStore::contextPressureExchangeCap(qsizetype currentExchangeCount)
{
    if (currentExchangeCount <= 2)
        return int(std::max<qsizetype>(currentExchangeCount, 1));
    if (currentExchangeCount == 3)
        return 2;
    if (currentExchangeCount <= 23)
        return int(currentExchangeCount / 2);
    return 12;
}

QString ResponseAssistantThreadStore::userMarker(const ResponseAssistantActionReference &action)
{
    return QStringLiteral(
               "[Earlier Quenrow ACTION: %1 (%2). Generated suggestion, not spoken transcript.]")
        .arg(action.id, action.name);
}

qsizetype ResponseAssistantThreadStore::exchangeCount(const QList<Entry> &entries)
{
    return std::count_if(entries.begin(), entries.end(),
                         [](const Entry &entry) { return entry.isExchange(); });
}

// With 10 exchanges and a cap of 4, firstKeptOfNewest is 7, so exchanges 0, 7, 8 and 9 stay. A cap
// of 1 or less leaves only exchange 0. Kept entries hold their relative order, which accept()
// relies on.
QList<ResponseAssistantThreadStore::Entry>
ResponseAssistantThreadStore::compact(const QList<Entry> &entries, int exchangeCap)
{
    const qsizetype cap = std::max(exchangeCap, 1);
    const qsizetype exchanges = exchangeCount(entries);
    if (exchanges <= cap)
        return entries;

    // Exchanges are numbered in list order; the first and the newest cap - 1 stay.
    const qsizetype firstKeptOfNewest = exchanges - (cap - 1);
    QList<Entry> kept;
    kept.reserve(entries.size() - (exchanges - cap));
    qsizetype exchangeIndex = 0;
    for (const Entry &entry : entries) {
        if (entry.isExchange()) {
            const qsizetype index = exchangeIndex++;
            if (index != 0 && index < firstKeptOfNewest)
                continue;
        }
        kept.append(entry);
    }
    return kept;
}

} // namespace quenrow
