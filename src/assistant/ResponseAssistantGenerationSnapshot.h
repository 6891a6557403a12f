#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "assistant/ResponseDiagnostics.h"
#include "base/Uuid.h"
#include "preferences/ResponseEffort.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// One finished generation, with what the answer panel needs to show it again.
struct ResponseAssistantGenerationSnapshot
{
    QUuid id = Uuid::create(); // the panel gives it the id of the generation it tracks
    QString responseContent;
    ResponseAssistantActionReference action;
    QDateTime firedAt;
    // Whole seconds into the meeting's recording at the trigger; none when the
    // trigger fell outside it.
    std::optional<qint64> recordingElapsedSeconds;
    std::optional<qint64> ttfbMillis;
    std::optional<ResponseDiagnostics> diagnostics;
    std::optional<ResponseEffort> effortTier;
    std::optional<qint64> contextFileCount;
    std::optional<QString> doubleClickContent; // the secondary answer, set at most once

    bool operator==(const ResponseAssistantGenerationSnapshot &) const = default;

    // The recording time of the trigger: "7:05", "1:02:03", or "—:—" without one.
    QString historicalBadge() const;
    // "M2 Coach · 7:05" for an older page, "M2 Coach · Latest" for the latest.
    QString headerLabel(bool isLatest) const;
};

} // namespace quenrow
