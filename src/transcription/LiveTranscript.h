#pragma once

#include "transcription/CoalescingTaskGate.h"
#include "transcription/LiveTranscriptSnapshot.h"
#include "transcription/TranscriptSegmentCache.h"

#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quenrow {

// What the response assistant needs of the live transcript of a recording:
// keeping it fresh, draining it at a stop, and the window of the last minutes.
// Main thread only.
class LiveTranscript
{
public:
    using RefreshResult = CoalescingTaskGate<QUuid, TranscriptSegmentCache>::Result;

    virtual ~LiveTranscript() = default;

    // False, changing nothing, while the meeting is still draining.
    virtual bool recordingDidStart(const QUuid &meetingId) = 0;
    // A stop was requested: the meeting's running refresh is asked to cancel.
    virtual void beginDrain(const QUuid &meetingId) = 0;
    // Capture has closed: waits (at most 15 s) for the meeting's refreshes and saves it.
    virtual QCoro::Task<> drain(QUuid meetingId) = 0;
    // One refresh of the meeting, or the one already running for it. Never fails.
    virtual QCoro::Task<RefreshResult> refreshOrJoin(QUuid meetingId, int minutes) = 0;
    // A refresh whose result is not needed.
    virtual QCoro::Task<> catchUp(QUuid meetingId, int minutes) = 0;
    virtual QCoro::Task<LiveTranscriptSnapshot>
    lastMinutes(int minutes, std::optional<QUuid> requiredMeetingID = {}) = 0;
    // From memory only; none unless the meeting records and has a cache.
    virtual std::optional<LiveTranscriptSnapshot> cachedSnapshot(const QUuid &meetingID,
                                                                 int minutes) const = 0;
};

} // namespace quenrow
