#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace quenrow {

// Reads the reply of one streamed request as event-stream lines, as readyRead
// delivers the bytes. Lines end at "\n" (a "\r" before it is dropped) and are
// decoded as UTF-8 only when whole, so a character split across packets arrives
// intact. A status other than 200 collects at most 4,097 bytes of the body.
//
// Owns the reply: deleting the exchange aborts an unfinished request. Once a
// line handler has declared the stream complete, the rest of the body is read
// and dropped in the background so the connection can serve the next request.
class EventStreamExchange : public QObject
{
    Q_OBJECT

public:
    struct Handlers
    {
        // True: the stream is complete; no further handler is called.
        std::function<bool(const QString &line)> line;
        // The 200 body ended without a line handler declaring completion.
        std::function<void()> endOfBody;
        // `body` is the collected body as UTF-8, or "HTTP <status>" when the
        // bytes are not valid UTF-8 (a cut can fall inside a character).
        std::function<void(int status, const QString &body)> httpFailure;
        std::function<void(QNetworkReply::NetworkError code, const QString &message)>
            networkFailure;
        // The reply carried no HTTP status.
        std::function<void()> invalidResponse;
        // The server sent nothing for `seconds` (the idle limit), before or during the body.
        std::function<void(int seconds)> idleTimeout;
        // True once the stream's terminal event has come: the body may then end in
        // any way, a dropped connection included, and the stream is complete.
        std::function<bool()> delivered;
    };

    static constexpr qsizetype errorBodyLimit = 4096;
    static constexpr int idleLimitMilliseconds = 60000;

    // A POST of a JSON body whose answer is an event stream: an idle limit of
    // 60 s (a stream may run long while bytes keep coming), and redirects are
    // not followed, so the key never reaches another host.
    static QNetworkRequest request(const QUrl &url);

    EventStreamExchange(QNetworkReply *reply, Handlers handlers, QObject *parent = nullptr);
    ~EventStreamExchange() override;

private:
    enum class Phase {
        awaitingStatus,
        streaming,
        collectingError,
        done,
    };

    void onReadyRead();
    void onFinished();
    bool readStatus();
    void readLines(const QByteArray &bytes);
    void endWithCollectedBody();
    void endWithNetworkError(QNetworkReply::NetworkError code, const QString &message);
    bool offerLastLine();
    void release();

    QPointer<QNetworkReply> m_reply;
    Handlers m_handlers;
    Phase m_phase = Phase::awaitingStatus;
    int m_status = 0;
    QByteArray m_pending;
    // The reply opened a connection of its own, which may serve the next request.
    bool m_newConnection = false;
};

} // namespace quenrow
