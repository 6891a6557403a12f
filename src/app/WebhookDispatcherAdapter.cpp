/*
 * Forwards the finished-transcript notice to the webhook dispatcher and returns the dispatcher's
 * list of ids once its task completes.
 */
#include "app/WebhookDispatcherAdapter.h"

#include "api/WebhookDispatcher.h"

namespace quenrow {

QCoro::Task<QList<QUuid>> WebhookDispatcherAdapter::notifyTranscriptFinalized(QUuid meetingId,
                                                                              int port)
{
    auto notifying = m_dispatcher.notifyTranscriptFinalized(meetingId, port);
    co_return co_await std::move(notifying);
}

} // namespace quenrow
