#pragma once

#include "assistant/AnthropicStreamEvent.h"
#include "assistant/ResponseAssistantRequest.h"
#include "assistant/ResponseAssistantStream.h"

#include <QJsonObject>
#include <QObject>

#include <memory>

namespace quenrow {

class EventStreamThread;
class UserDefaults;

// Streams an answer from OpenAI's Responses API in the events both clients
// share: derives the stop reason from the final event, notices refusals, splits
// the input count into uncached, cache-read and cache-write parts, and asks for
// the priority tier in fast mode. The stream ends only when the body ends, and
// only after a terminal event. Keeps nothing between requests and never retries.
//
// Main thread only; the requests run on a thread of the client's own.
class OpenAIClient : public QObject
{
    Q_OBJECT

public:
    // The user default that may point the client at another https endpoint.
    static const QString baseAddressKey;
    static const QString defaultBaseAddress;

    explicit OpenAIClient(UserDefaults &defaults, QObject *parent = nullptr);
    ~OpenAIClient() override;

    // The request is under way when this returns; the caller owns the stream.
    std::unique_ptr<ResponseAssistantStream> stream(const ResponseAssistantRequest &request,
                                                    const QString &apiKey);

    static QJsonObject buildPayload(const ResponseAssistantRequest &request);

private:
    UserDefaults &m_defaults;
    std::unique_ptr<EventStreamThread> m_network;
};

} // namespace quenrow
