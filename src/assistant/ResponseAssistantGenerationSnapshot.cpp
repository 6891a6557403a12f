/*
 * Builds the text that heads a page of the answer panel, using the recording time only when the
 * page is not the latest.
 */
#include "assistant/ResponseAssistantGenerationSnapshot.h"

#include <algorithm>

namespace quenrow {

QString ResponseAssistantGenerationSnapshot::historicalBadge() const
{
    if (!recordingElapsedSeconds)
        return QStringLiteral("\u2014:\u2014");
    const qint64 seconds = std::max<qint64>(*recordingElapsedSeconds, 0);
    // 3725 seconds give 125 / 60 = 2 minutes, shown as 1:02:05.
    const qint64 minutes = seconds % 3600 / 60;
    if (seconds < 3600)
        return QString::asprintf("%lld:%02lld", minutes, seconds % 60);
    return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, minutes, seconds % 60);
}

QString ResponseAssistantGenerationSnapshot::headerLabel(bool isLatest) const
{
    return action.displayLabel() + QStringLiteral(" \u00b7 ")
        + (isLatest ? QStringLiteral("Latest") : historicalBadge());
}

} // namespace quenrow
