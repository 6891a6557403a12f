#pragma once

#include "assistant/ResponseAssistantPromptBuilder.h"
#include "preferences/ResponseEffort.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// The assistant settings the engine snapshots when a trigger starts, so one
// generation never sees a setting change halfway.
struct ResponseAssistantRequestConfiguration
{
    qint64 transcriptWindowMinutes = 0;
    QString model; // the chosen provider's model identifier
    bool fastMode = false;
    ResponseEffort effortTier = ResponseEffort::balanced;
    bool preWarmEnabled = false;
    ResponseAssistantPromptBuilder::Format format; // as stored; the builder bounds it
    QString sharedInstructionsOverride; // empty when none
    std::optional<QUuid> requiredMeetingID;

    bool operator==(const ResponseAssistantRequestConfiguration &) const = default;
};

} // namespace quenrow
