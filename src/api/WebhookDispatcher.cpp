/*
 * Delivers the notice that a transcript is final. The round walks a snapshot of the registered
 * applications, builds a fresh JSON body for each one with a webhook, and hands its bytes to the
 * delivery step, which signs and posts them and waits for the answer. Receivers beyond this
 * machine also get a filtered copy of the transcript file, rebuilt member by member. A delivery's
 * outcome travels back as an optional text where nothing means success, so one failure is logged
 * and the round goes on.
 */
#include "api/WebhookDispatcher.h"

#include "api/ConsumerStore.h"
#include "api/WebhookSigner.h"
#include "base/Clock.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/Logging.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcWebhooks, "Webhooks")

namespace {

// Deliveries share no state with anything: a cookie a receiver sets is dropped.
class NoCookieJar : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// A member that is missing or null is absent; one of another type fails the whole copy.
bool copyString(const QJsonObject &from, const QString &key, QJsonObject &to)
{
    const QJsonValue value = from.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    to.insert(key, value);
    return true;
}

bool copyNumber(const QJsonObject &from, const QString &key, QJsonObject &to)
{
    const QJsonValue value = from.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    to.insert(key, value.toDouble());
    return true;
}

bool copyDate(const QJsonObject &from, const QString &key, QJsonObject &to)
{
    const QJsonValue value = from.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    // A value that is not a string takes the same exit as a string that does not parse.
    const auto date = value.isString() ? Iso8601::parse(value.toString()) : std::nullopt;
    if (!date)
        return false;
    // Written anew from the parsed date, so receivers see the form Iso8601::format gives, whatever
    // spelling the file used.
    to.insert(key, Iso8601::format(*date));
    return true;
}

} // namespace

WebhookDispatcher::WebhookDispatcher(ConsumerStore &consumers, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_consumers(consumers)
    , m_clock(clock)
{
    m_network.setCookieJar(new NoCookieJar(&m_network));
    // With this policy a 302 ends the reply with its own status, which deliver() reports as a
    // failure.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

WebhookDispatcher::~WebhookDispatcher() = default;

bool WebhookDispatcher::needsInlineTranscript(const QUrl &url)
{
    // QUrl gives the host lower-cased and an IPv6 literal without its brackets.
    const QString host = url.host().toLower();
    // An address without a host counts as remote.
    if (host.isEmpty())
        return true;
    return host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost")
        && host != QLatin1String("::1");
}

std::optional<QJsonObject> WebhookDispatcher::loadTranscript(const QUuid &meetingId)
{
    QString folder;
    // A failed folder lookup ends here as "no transcript", so the notice still goes out, without
    // the copy.
    try {
        folder = DataFolders::recordingsDirectory(meetingId);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    QFile file(folder + QStringLiteral("/transcript.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodeTranscript(file.readAll());
}

std::optional<QJsonObject> WebhookDispatcher::decodeTranscript(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Malformed JSON gives a null document, so it leaves here too, as does a top-level array.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject file = document.object();
    QJsonObject copy;
    // Only members named here reach the copy; anything else in the file stays behind.
    // {"engine":"a"} gives a copy with just the engine, while {"engine":"a","text":5} gives
    // nothing at all.
    if (!copyString(file, QStringLiteral("engine"), copy)
        || !copyString(file, QStringLiteral("text"), copy)
        || !copyDate(file, QStringLiteral("startedAt"), copy)
        || !copyDate(file, QStringLiteral("endedAt"), copy))
        return std::nullopt;

    const QJsonValue segments = file.value(QLatin1String("segments"));
    // Without segments the copy has no such member, whereas an empty array in the file is passed
    // on as an empty array.
    if (segments.isUndefined() || segments.isNull())
        return copy;
    if (!segments.isArray())
        return std::nullopt;
    QJsonArray copied;
    for (const QJsonValue &value : segments.toArray()) {
        // One bad segment rejects the whole transcript, so a receiver never gets a list with
        // silent gaps.
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject segment = value.toObject();
        QJsonObject out;
        if (!copyString(segment, QStringLiteral("track"), out)
            || !copyString(segment, QStringLiteral("text"), out)
            || !copyNumber(segment, QStringLiteral("start"), out)
            || !copyNumber(segment, QStringLiteral("end"), out))
            return std::nullopt;
        copied.append(out);
    }
    copy.insert(QStringLiteral("segments"), copied);
    return copy;
}

QJsonObject WebhookDispatcher::payload(const QUuid &meetingId, int port, const QUrl &url) const
{
    const QString meeting = Uuid::toString(meetingId);
    // The deliveryId is created on each call, so two applications told about the same meeting get
    // different ids.
    QJsonObject body {
        {QStringLiteral("deliveryId"), Uuid::toString(Uuid::create())},
        {QStringLiteral("event"), QStringLiteral("transcript.finalized")},
        {QStringLiteral("meetingId"), meeting},
        {QStringLiteral("transcriptURL"),
         QStringLiteral("http://127.0.0.1:%1/v1/meetings/%2/transcript").arg(port).arg(meeting)},
    };
    if (needsInlineTranscript(url)) {
        // When loading fails the member is simply left out, and transcriptURL stays in the body
        // either way.
        if (const auto transcript = loadTranscript(meetingId))
            body.insert(QStringLiteral("transcript"), *transcript);
    }
    body.insert(QStringLiteral("deliveredAt"), Iso8601::format(m_clock.now()));
    return body;
}

QCoro::Task<QList<QUuid>> WebhookDispatcher::notifyTranscriptFinalized(QUuid meetingId, int port)
{
    // A copy: pairings changed while we deliver do not change this round.
    const QList<Consumer> consumers = m_consumers.consumers();
    QList<QUuid> delivered;
    // Turns null when the dispatcher is destroyed, which can happen while a delivery is awaited.
    QPointer<WebhookDispatcher> self(this);
    for (const Consumer &consumer : consumers) {
        if (!consumer.webhookURL)
            continue;
        const QUrl url = consumer.webhookURL->url();
        // Serialised once: the signature covers these exact bytes, and a second serialisation
        // could differ from what was signed.
        const QByteArray body = JsonWriter::compact(payload(meetingId, port, url));
        const std::optional<QString> failure = co_await deliver(body, url, consumer.webhookSecret);
        // The next turn would use members of a destroyed object, so the round ends with the ids
        // gathered so far, leaving out the delivery just awaited.
        if (!self)
            co_return delivered;
        if (failure) {
            qCCritical(lcWebhooks).noquote()
                << QStringLiteral("Webhook delivery to %1 failed: %2").arg(consumer.name, *failure);
            continue;
        }
        delivered << consumer.id;
        qCInfo(lcWebhooks).noquote() << QStringLiteral("Webhook delivered to %1 for meeting %2")
                                            .arg(consumer.name, Uuid::toString(meetingId));
    }
    co_return delivered;
}

// The arguments are taken by value because the coroutine's frame outlives the call; a reference
// could dangle after the first suspension. Past the wait it uses only locals, not members.
QCoro::Task<std::optional<QString>> WebhookDispatcher::deliver(QByteArray body, QUrl url,
                                                               QString secret)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(int(transferTimeout.count()));
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("User-Agent", "Quenrow/1");
    request.setRawHeader("X-Quenrow-Signature",
                         WebhookSigner::signatureHeader(body, secret, m_clock.now()).toLatin1());

    QNetworkReply *reply = m_network.post(request, body);
    // authenticationRequired stays unanswered: a 401 is simply a refusal.
    QPointer<QNetworkReply> guard(reply);
    bool timedOut = false;
    // Caps the whole exchange, which the transfer timeout cannot: a receiver sending one byte
    // every 9 seconds never reaches the 10 second silence limit, but is aborted here at 15. The
    // isRunning() check keeps a late timer from touching a finished reply or setting the flag.
    const auto deadline = m_clock.singleShot(deliveryTimeout, [guard, &timedOut] {
        if (guard && guard->isRunning()) {
            timedOut = true;
            guard->abort();
        }
    });
    // finished is emitted once, so waiting for it on a reply that has already ended would never
    // resume.
    if (reply->isRunning())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (!guard)
        co_return QStringLiteral("The delivery was cancelled.");
    // Deferred, because this code may be running inside the reply's own finished signal; the reply
    // stays readable until control returns to the event loop.
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status decides before any timeout or error: a receiver that answered 200 and then stalled
    // until the abort still counts as delivered.
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code <= 299)
            co_return std::nullopt;
        co_return QStringLiteral("Webhook returned HTTP %1").arg(code);
    }
    // Set only by the 15 second deadline; a transfer timeout is reported through errorString()
    // below.
    if (timedOut)
        co_return QStringLiteral("The request timed out.");
    // Neither status nor error is still a failure, and returning nothing would mean success.
    if (reply->error() == QNetworkReply::NoError)
        co_return QStringLiteral("Webhook returned HTTP 0");
    co_return reply->errorString();
}

} // namespace quenrow
