#pragma once

#include "assistant/ResponseAssistantAttemptRunner.h"
#include "assistant/ResponseAssistantRequest.h"
#include "base/CancellationToken.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenrow {

// Owns the one secondary-answer task and the generation it belongs to, so a late
// secondary answer never lands under a newer generation. Main thread only.
class ResponseAssistantDoubleClickRunner
{
public:
    // The runner now belongs to this generation, nothing started.
    void prepare(const QUuid &generationID);
    // Forgets the generation and stops a running task.
    void cancel();
    // Starts the secondary answer of the owned generation; `onCompletion` gets
    // its text on the main thread. Nothing starts yet.
    void start(const QUuid &generationID, const ResponseAssistantRequest &request,
               ResponseAssistantAttemptRunner::StreamFactory stream,
               std::function<void(const QString &)> onCompletion);

    const std::optional<QUuid> &generationID() const { return m_generationID; }
    bool generationStarted() const { return m_generationStarted; }

private:
    std::optional<QUuid> m_generationID;
    bool m_generationStarted = false;
    std::optional<CancellationSource> m_task;
};

} // namespace quenrow
