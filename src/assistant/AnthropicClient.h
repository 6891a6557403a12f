#pragma once

#include "assistant/AnthropicClientError.h"
#include "assistant/AnthropicStreamEvent.h"
#include "assistant/ResponseAssistantRequest.h"
#include "assistant/ResponseAssistantStream.h"

#include <QJsonObject>
#include <QObject>
#include <QStringView>

#include <memory>

namespace quenrow {

class EventStreamThread;
class UserDefaults;

// Streams an answer from Anthropic's Messages API. Shapes the request for
// prompt caching (an hour on the stable system prompt, five minutes on the
// newest assistant turn), switches thinking, effort and fast mode on by model,
// and turns HTTP failures into short texts for the answer panel. Keeps nothing
// between requests and never retries.
//
// Main thread only; the requests run on a thread of the client's own.
class AnthropicClient : public QObject
{
    Q_OBJECT

public:
    using StreamEvent = AnthropicStreamEvent;
    using Usage = AnthropicUsage;
    using StopReason = AnthropicStopReason;

    // The user default that may point the client at another https endpoint.
    static const QString baseAddressKey;
    static const QString defaultBaseAddress;

    explicit AnthropicClient(UserDefaults &defaults, QObject *parent = nullptr);
    ~AnthropicClient() override;

    // The request is under way when this returns; the caller owns the stream.
    std::unique_ptr<ResponseAssistantStream> stream(const ResponseAssistantRequest &request,
                                                    const QString &apiKey);

    static QJsonObject buildPayload(const ResponseAssistantRequest &request);
    // The body as JsonWriter::compact(buildPayload(request)) writes it, byte for
    // byte, without building the document: a prompt of half a megabyte would be
    // copied several times on its way through one.
    static QByteArray encodePayload(const ResponseAssistantRequest &request);
    // Replies not over yet, drained ones included: a request sent while one is
    // open goes out on a connection of its own.
    int openReplies() const;

    static bool supportsFastMode(QStringView model);
    static bool supportsThinkingParam(QStringView model);
    static bool supportsOutputConfigEffort(QStringView model);

private:
    UserDefaults &m_defaults;
    std::unique_ptr<EventStreamThread> m_network;
};

} // namespace quenrow
