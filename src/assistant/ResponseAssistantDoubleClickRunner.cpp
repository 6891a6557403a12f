#include "assistant/ResponseAssistantDoubleClickRunner.h"

namespace quenrow {

void ResponseAssistantDoubleClickRunner::prepare(const QUuid &generationID)
{
    cancel();
    m_generationID = generationID;
    m_generationStarted = false;
}

void ResponseAssistantDoubleClickRunner::cancel()
{
    m_generationID.reset();
    m_generationStarted = false;
    if (auto task = std::exchange(m_task, std::nullopt))
        task->cancel();
}

void ResponseAssistantDoubleClickRunner::start(const QUuid &, const ResponseAssistantRequest &,
                                               ResponseAssistantAttemptRunner::StreamFactory,
                                               std::function<void(const QString &)>)
{ }

} // namespace quenrow
