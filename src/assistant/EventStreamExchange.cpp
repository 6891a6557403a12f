#include "assistant/EventStreamExchange.h"

#include "platform/network/TcpLowDelay.h"

#include <QNetworkAccessManager>
#include <QStringDecoder>

namespace quenrow {

namespace {

// Bytes a finished stream may still read before its connection is given up.
constexpr qint64 drainLimit = 64 * 1024;

void drainInBackground(QNetworkReply *reply)
{
    // The reply outlives the exchange on the manager until the body is over.
    reply->setParent(reply->manager());
    auto drained = std::make_shared<qint64>(0);
    const auto discard = [reply, drained] {
        *drained += reply->skip(reply->bytesAvailable());
        if (*drained > drainLimit)
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, discard);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    if (reply->isFinished())
        reply->deleteLater();
    else
        discard();
}

} // namespace

QNetworkRequest EventStreamExchange::request(const QUrl &url)
{
    QNetworkRequest http(url);
    http.setTransferTimeout(idleLimitMilliseconds);
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("text/event-stream"));
    return http;
}

EventStreamExchange::EventStreamExchange(QNetworkReply *reply, Handlers handlers, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_handlers(std::move(handlers))
{
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, &EventStreamExchange::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &EventStreamExchange::onFinished);
    connect(reply, &QNetworkReply::socketStartedConnecting, this,
            [this] { m_newConnection = true; });
    // Not followed: the key must never reach another host, so a 3xx fails like
    // any status other than 200.
    connect(reply, &QNetworkReply::redirected, this, [this] {
        if (!readStatus() || m_phase != Phase::collectingError)
            return;
        // The reply waits for a decision that never comes: end with what is
        // here, and give its connection up rather than hold it until the timeout.
        QPointer<QNetworkReply> reply = m_reply;
        onReadyRead();
        if (m_phase == Phase::collectingError)
            endWithCollectedBody();
        if (reply && !reply->isFinished())
            reply->abort();
    });
}

EventStreamExchange::~EventStreamExchange()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool EventStreamExchange::readStatus()
{
    if (m_phase != Phase::awaitingStatus)
        return true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    m_status = status.toInt();
    m_phase = m_status == 200 ? Phase::streaming : Phase::collectingError;
    return true;
}

void EventStreamExchange::onReadyRead()
{
    if (!readStatus())
        return;
    if (m_phase == Phase::streaming) {
        readLines(m_reply->readAll());
        return;
    }
    if (m_phase != Phase::collectingError)
        return;
    m_pending += m_reply->read(errorBodyLimit + 1 - m_pending.size());
    if (m_pending.size() > errorBodyLimit)
        endWithCollectedBody();
}

void EventStreamExchange::readLines(const QByteArray &bytes)
{
    const qsizetype alreadyScanned = m_pending.size();
    m_pending += bytes;
    qsizetype lineStart = 0;
    qsizetype newline = m_pending.indexOf('\n', alreadyScanned);
    while (newline >= 0) {
        qsizetype lineEnd = newline;
        if (lineEnd > lineStart && m_pending.at(lineEnd - 1) == '\r')
            --lineEnd;
        const QString line =
            QString::fromUtf8(m_pending.constData() + lineStart, lineEnd - lineStart);
        lineStart = newline + 1;
        if (m_handlers.line(line)) {
            m_phase = Phase::done;
            m_pending.clear();
            release();
            return;
        }
        if (m_phase == Phase::done)
            return;
        newline = m_pending.indexOf('\n', lineStart);
    }
    m_pending.remove(0, lineStart);
}

void EventStreamExchange::onFinished()
{
    if (m_phase == Phase::done)
        return;
    if (!readStatus()) {
        const QNetworkReply::NetworkError code = m_reply->error();
        const QString message = m_reply->errorString();
        if (code != QNetworkReply::NoError) {
            endWithNetworkError(code, message);
            return;
        }
        m_phase = Phase::done;
        release();
        m_handlers.invalidResponse();
        return;
    }
    onReadyRead();
    if (m_phase == Phase::done)
        return;
    if (m_phase == Phase::collectingError) {
        endWithCollectedBody();
        return;
    }
    const QNetworkReply::NetworkError code = m_reply->error();
    const QString message = m_reply->errorString();
    if (offerLastLine())
        return;
    // A peer that hangs up mid-body ends the body: Qt reports that either as a clean
    // finish or as RemoteHostClosedError, by timing alone, so both take one road.
    const bool bodyEnded =
        code == QNetworkReply::NoError || code == QNetworkReply::RemoteHostClosedError;
    if (!bodyEnded && !(m_handlers.delivered && m_handlers.delivered())) {
        endWithNetworkError(code, message);
        return;
    }
    m_phase = Phase::done;
    release();
    m_handlers.endOfBody();
}

// The format leaves a last line without its break pending. After a dropped
// connection it may be cut short; the decoders act only on whole JSON objects,
// which a cut cannot leave valid.
bool EventStreamExchange::offerLastLine()
{
    if (m_pending.isEmpty())
        return false;
    const QByteArray last = m_pending.endsWith('\r') ? m_pending.chopped(1) : m_pending;
    m_pending.clear();
    if (!m_handlers.line(QString::fromUtf8(last)))
        return false;
    m_phase = Phase::done;
    release();
    return true;
}

void EventStreamExchange::endWithNetworkError(QNetworkReply::NetworkError code,
                                              const QString &message)
{
    const int idleSeconds = (m_reply->request().transferTimeout() + 500) / 1000;
    m_phase = Phase::done;
    release();
    // The exchange never aborts a reply it still listens to: a cancelled one here is
    // the idle limit's doing, not a consumer's.
    if (code == QNetworkReply::OperationCanceledError && m_handlers.idleTimeout) {
        m_handlers.idleTimeout(idleSeconds);
        return;
    }
    m_handlers.networkFailure(code, message);
}

void EventStreamExchange::endWithCollectedBody()
{
    m_phase = Phase::done;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString body = decoder.decode(m_pending);
    if (decoder.hasError())
        body = QStringLiteral("HTTP %1").arg(m_status);
    m_pending.clear();
    const int status = m_status;
    // What is left of a longer body is dropped as it comes.
    release();
    m_handlers.httpFailure(status, body);
}

void EventStreamExchange::release()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    // Once per connection, after the stream has ended: a body of 16 KiB or more on
    // this connection would otherwise wait 40 ms for the server's acknowledgement.
    if (m_newConnection)
        enableTcpLowDelay(reply->url());
    if (reply->isFinished())
        reply->deleteLater();
    else
        drainInBackground(reply);
}

} // namespace quenrow
