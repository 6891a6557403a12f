#pragma once

#include <QSet>
#include <QUuid>

namespace quenrow {

// The system-audio generations whose failure a recording has already handled:
// a failure reported twice (once at once, once on arming) is acted on once.
struct SystemAudioFailureAdmission
{
    QSet<QUuid> handledCaptureIDs;

    // True the first time a generation is claimed.
    bool claim(const QUuid &captureID)
    {
        const auto before = handledCaptureIDs.size();
        handledCaptureIDs.insert(captureID);
        return handledCaptureIDs.size() != before;
    }

    bool operator==(const SystemAudioFailureAdmission &) const = default;
};

} // namespace quenrow
