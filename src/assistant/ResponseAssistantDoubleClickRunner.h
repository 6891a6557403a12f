#pragma once

#include "assistant/ResponseAssistantAttemptRunner.h"
#include "assistant/ResponseAssistantRequest.h"
#include "base/CancellationToken.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

// Owns the one secondary-answer task and the generation it belongs to, so a late
// secondary answer never lands under a newer generation. Main thread only.
class ResponseAssistantDoubleClickRunner
{
public:
    ResponseAssistantDoubleClickRunner();
    // Stops a running task, which then ends without its completion.
    ~ResponseAssistantDoubleClickRunner();
    ResponseAssistantDoubleClickRunner(const ResponseAssistantDoubleClickRunner &) = delete;
    ResponseAssistantDoubleClickRunner &
    operator=(const ResponseAssistantDoubleClickRunner &) = delete;

    // The runner now belongs to this generation, nothing started.
    void prepare(const QUuid &generationID);
    // Forgets the generation and stops a running task.
    void cancel();
    // Starts the secondary answer of the owned generation, once per generation;
    // `onCompletion` gets its text, at most three bullets, on the main thread,
    // unless the stream failed, ended other than with its turn, came back blank
    // or said "[NO_ADDITION]".
    void start(const QUuid &generationID, const ResponseAssistantRequest &request,
               ResponseAssistantAttemptRunner::StreamFactory stream,
               std::function<void(const QString &)> onCompletion);

    const std::optional<QUuid> &generationID() const { return m_generationID; }
    bool generationStarted() const { return m_generationStarted; }
    bool isRunning() const { return m_task.has_value(); }
    bool ownsStartedGeneration(const QUuid &generationID) const
    {
        return m_generationID == generationID && m_generationStarted;
    }

    // A line that starts, after blanks other than line breaks, with "- ", "* ",
    // "+ ", "• ", or digits (of any script) and ". " or ") ".
    static bool isBullet(QStringView line);
    // Every line up to the fourth bullet line, trimmed.
    static QString cappedAtThreeBullets(const QString &text);

private:
    // The task ended: the generation stays owned and started, so it never runs twice.
    void finishIfOwned(const QUuid &generationID);
    static QCoro::Task<> run(std::weak_ptr<ResponseAssistantDoubleClickRunner *> runner,
                             QUuid generationID, ResponseAssistantRequest request,
                             ResponseAssistantAttemptRunner::StreamFactory stream,
                             std::function<void(const QString &)> onCompletion,
                             CancellationToken cancellation);

    // The task's weak hold on the runner.
    std::shared_ptr<ResponseAssistantDoubleClickRunner *> m_self;
    std::optional<QUuid> m_generationID;
    bool m_generationStarted = false;
    std::optional<CancellationSource> m_task;
};

} // namespace quenrow
