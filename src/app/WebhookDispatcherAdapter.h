#pragma once

#include "recording/RecordingServices.h"

namespace quenrow {

class WebhookDispatcher;

// The recording coordinator's view of transcript webhooks.
class WebhookDispatcherAdapter : public RecordingWebhooks
{
public:
    explicit WebhookDispatcherAdapter(WebhookDispatcher &dispatcher)
        : m_dispatcher(dispatcher)
    { }

    QCoro::Task<QList<QUuid>> notifyTranscriptFinalized(QUuid meetingId, int port) override;

private:
    WebhookDispatcher &m_dispatcher;
};

} // namespace quenrow
