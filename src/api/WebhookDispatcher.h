#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

namespace quenrow {

class Clock;
class ConsumerStore;

// Tells every paired application with a webhook that a meeting's transcript is
// final: one signed POST each, one after the other, no retries. Redirects are
// refused, nothing is cached and no cookie or credential is kept or offered.
// Main thread only.
class WebhookDispatcher : public QObject
{
    Q_OBJECT

public:
    // The longest wait for more data, and the longest a whole delivery may take.
    static constexpr std::chrono::milliseconds transferTimeout {10000};
    static constexpr std::chrono::milliseconds deliveryTimeout {15000};

    WebhookDispatcher(ConsumerStore &consumers, Clock &clock, QObject *parent = nullptr);
    ~WebhookDispatcher() override;

    // The ids of the applications that answered 2xx, in registry order. Never throws.
    QCoro::Task<QList<QUuid>> notifyTranscriptFinalized(QUuid meetingId, int port);

    // Receivers outside "127.0.0.1", "localhost" and "::1" cannot fetch the
    // transcript from our loopback port, so they get a copy in the body.
    static bool needsInlineTranscript(const QUrl &url);
    // The copy: engine, startedAt, endedAt, segments (track, start, end, text)
    // and text of the meeting's transcript.json; nothing when it is missing or
    // does not decode.
    static std::optional<QJsonObject> loadTranscript(const QUuid &meetingId);
    static std::optional<QJsonObject> decodeTranscript(const QByteArray &json);

private:
    QJsonObject payload(const QUuid &meetingId, int port, const QUrl &url) const;
    // Nothing on a 2xx answer, else the failure's description.
    QCoro::Task<std::optional<QString>> deliver(QByteArray body, QUrl url, QString secret);

    ConsumerStore &m_consumers;
    Clock &m_clock;
    QNetworkAccessManager m_network;
};

} // namespace quenrow
