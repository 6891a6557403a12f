#pragma once

#include "assistant/ResponseAssistantActionReference.h"
#include "assistant/ResponseAssistantGenerationSnapshot.h"
#include "assistant/ResponseAssistantScrollDirection.h"
#include "assistant/ResponseAssistantWindowState.h"
#include "assistant/ResponseDiagnostics.h"
#include "preferences/ResponseEffort.h"

#include <QUuid>

#include <functional>
#include <optional>

namespace quenrow {

class ResponseAssistantSteering;

// The answer panel as the engine drives it. Operations that target the panel
// on screen do nothing while it is hidden; the latest state, the history and
// the steering model keep being updated.
class ResponseAssistantPanelControl
{
public:
    using State = ResponseAssistantWindowState;

    virtual ~ResponseAssistantPanelControl() = default;

    // Without a retrigger the earlier one stays in force for Retry.
    virtual void show(std::function<void()> onDismiss, std::function<void()> onRetrigger) = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;

    virtual bool beginMeeting(const QUuid &meetingID) = 0;
    virtual void beginGeneration(const std::optional<QUuid> &meetingID,
                                 const ResponseAssistantActionReference &action,
                                 const QUuid &generationID) = 0;
    virtual void bindGeneration(const QUuid &meetingID) = 0;
    virtual void setState(const State &state) = 0;
    virtual bool completeGeneration(const ResponseAssistantGenerationSnapshot &snapshot,
                                    const QUuid &meetingID) = 0;
    virtual void completeDoubleClick(const QString &content, const QUuid &generationID,
                                     const QUuid &meetingID) = 0;

    virtual void setSteeringOpen(bool open) = 0;
    virtual void showPreviousGeneration() = 0;
    virtual void showNextGeneration() = 0;
    virtual void scroll(ResponseAssistantScrollDirection direction) = 0;
    virtual void endScroll(ResponseAssistantScrollDirection direction) = 0;

    // The chip values of the generation that runs; dropped while hidden.
    virtual void setLastTTFBMillis(std::optional<qint64> millis) = 0;
    virtual void setLastDiagnostics(const std::optional<ResponseDiagnostics> &diagnostics) = 0;
    virtual void setLastEffortTier(std::optional<ResponseEffort> tier) = 0;
    virtual void setLastContextFileCount(std::optional<qint64> count) = 0;

    // Runs `changes`, calls of this panel, and shows their result together:
    // the panel lays out once for all of them rather than after each.
    virtual void changeTogether(const std::function<void()> &changes) { changes(); }

    virtual ResponseAssistantSteering &steering() = 0;
    virtual void setOnToggleSteering(std::function<void()> action) = 0;
    virtual void setOnSubmitSteering(std::function<void()> action) = 0;
};

} // namespace quenrow
