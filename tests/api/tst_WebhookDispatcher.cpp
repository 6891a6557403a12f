/*
 * Runs WebhookDispatcher against real HTTP receivers on loopback addresses and checks which
 * consumers it reports as served, what body and signature reach them, and what it logs. Qt Test
 * calls init() before each test row, which builds a new home folder, clock, secret store and
 * consumer store. From there pair() registers consumers, writeTranscript() puts a transcript on
 * disk and notify() runs one round of deliveries to its end. A Receiver stores requests on the
 * server's side under a mutex, and the tests read copies of them. The last two tests call static
 * functions of the dispatcher and need no network.
 */
#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "LoopbackHttpServer.h"
#include "api/ConsumerStore.h"
#include "api/WebhookDispatcher.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"
#include "platform/paths/DataFolders.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QTest>

#include <future>
#include <mutex>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// The transcript written in deliversOneSignedBodyPerConsumer() carries the same id, and
// writeTranscript() finds the recordings folder by it.
const QUuid meetingId = QUuid(QStringLiteral("{0F0E0D0C-0B0A-4908-8706-050403020100}"));

// A webhook receiver that records what it gets and answers with `status`.
class Receiver
{
public:
    struct Request
    {
        QByteArray body;
        QByteArray contentType;
        QByteArray userAgent;
        QByteArray signature;
    };

    explicit Receiver(const QString &host = QStringLiteral("127.0.0.1"))
        : m_http(host)
    { }

    ~Receiver()
    {
        // A handler started with status 0 blocks on m_released, so the promise has to be fulfilled
        // before stop(); the other way round nothing would wake that handler while the server
        // shuts down.
        m_release.set_value();
        m_http.stop();
    }

    // Answers every path the same way, for POST and GET. Status 0 means the request is recorded
    // but gets no answer until the Receiver is destroyed.
    bool start(int status, const std::string &location = {})
    {
        // Status and location are captured by value because the handler outlives this call.
        const auto handler = [this, status, location](const httplib::Request &request,
                                                      httplib::Response &response) {
            {
                // The lock ends with this block, before the wait below, so requests() can still be
                // read while a silent receiver holds its request open.
                std::lock_guard lock(m_mutex);
                m_requests.push_back(
                    {QByteArray::fromStdString(request.body),
                     QByteArray::fromStdString(request.get_header_value("Content-Type")),
                     QByteArray::fromStdString(request.get_header_value("User-Agent")),
                     QByteArray::fromStdString(request.get_header_value("X-Quenrow-Signature"))});
            }
            if (status == 0) { // never answers while the test runs
                m_released.wait();
                return;
            }
            response.status = status;
            if (!location.empty())
                response.set_header("Location", location);
        };
        m_http.server().Post(".*", handler);
        // Clients may turn a redirected POST into a GET, so GET is recorded as well; otherwise a
        // followed redirect could go unnoticed.
        m_http.server().Get(".*", handler);
        return m_http.start();
    }

    QString url(const QString &path = QStringLiteral("/hook")) const { return m_http.url(path); }
    int port() const { return m_http.port(); }

    // Returns a copy made under the lock, so the caller can index into it while further requests
    // arrive.
    QList<Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    LoopbackHttpServer m_http;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    // Must stay declared before m_released, whose initializer takes the future from it.
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
};

// Recomputes the HMAC-SHA256 over the timestamp, a dot and the raw body, keyed with the secret's
// UTF-8 bytes. For "t=1741080000,v1=..." the signed bytes are "1741080000." followed by the body.
// The pattern takes lower-case hex only, which is what toHex() produces. The timestamp is not
// compared with the clock.
bool signatureVerifies(const Receiver::Request &request, const QString &secret)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^t=(\\d+),v1=([0-9a-f]{64})$"))
            .match(QString::fromLatin1(request.signature));
    if (!match.hasMatch())
        return false;
    const QByteArray expected =
        QMessageAuthenticationCode::hash(match.captured(1).toLatin1() + '.' + request.body,
                                         secret.toUtf8(), QCryptographicHash::Sha256);
    return match.captured(2).toLatin1() == expected.toHex();
}

// Gives an empty string when the body is not JSON or has no such member, so the caller has to
// check the result.
QString deliveryIdOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QLatin1String("deliveryId")).toString();
}

} // namespace

class TestWebhookDispatcher : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeSecretStore> m_secrets;
    std::unique_ptr<ConsumerStore> m_store;

    // The returned copy carries the id and webhookSecret that the tests compare with. An empty
    // webhook leaves the consumer without a URL. The order of calls matters, since the tests
    // expect deliveries in pairing order.
    Consumer pair(const QString &name, const QString &webhook)
    {
        Consumer consumer = m_store->createConsumer(name, false);
        if (!webhook.isEmpty()) {
            consumer.webhookURL = QUrl(webhook);
            m_store->update(consumer);
        }
        return consumer;
    }

    void writeTranscript(const QByteArray &json)
    {
        // open() creates no folders, so recordingsDirectory() must name one that exists by now.
        // The QFile destructor flushes and closes the file on return.
        QFile file(DataFolders::recordingsDirectory(meetingId)
                   + QStringLiteral("/transcript.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    // Waits in an event loop until the whole round is over and returns the ids of the consumers
    // served. The port ends up in the body's transcriptURL. It is no use where the clock must move
    // during a delivery, as the caller gets control back only at the end.
    QList<QUuid> notify(int port = 4321)
    {
        WebhookDispatcher dispatcher(*m_store, *m_clock);
        return QCoro::waitFor(dispatcher.notifyTranscriptFinalized(meetingId, port));
    }

private Q_SLOTS:
    void init()
    {
        // The old home restores the environment it found, so it goes first.
        m_home.reset();
        m_home = std::make_unique<IsolatedHome>();
        m_clock = std::make_unique<ManualClock>();
        m_secrets = std::make_unique<FakeSecretStore>();
        m_store = std::make_unique<ConsumerStore>(*m_secrets, *m_clock);
        m_store->load();
    }

    // The store was built on the clock and secret store that init() replaces, so it is dropped
    // before they are.
    void cleanup() { m_store.reset(); }

    void deliversOneSignedBodyPerConsumer()
    {
        Receiver loopback;
        // Also a loopback address, but not one that needsInlineTranscript() counts as local, so
        // this receiver plays the remote consumer.
        Receiver other(QStringLiteral("127.0.0.2"));
        QVERIFY(loopback.start(204));
        QVERIFY(other.start(200));
        // Members such as confidence, speakerLabel and calendarEventId are there to be dropped,
        // and the line breaks to disappear: the copy sent out is encoded anew, not pasted from the
        // file.
        writeTranscript(
            R"({"calendarEventId":"E","endedAt":"2025-03-04T15:37:09Z","engine":"parakeet-tdt-0.6b-v3",
            "formatVersion":2,"meetingId":"0F0E0D0C-0B0A-4908-8706-050403020100","segments":[
            {"confidence":0.5,"end":1.5,"speakerLabel":"you","start":0.25,"text":"a/b","track":"mic"},
            {"confidence":0.25,"end":3,"start":2,"text":"c","track":"system"}],
            "startedAt":"2025-03-04T15:07:09Z"})");

        const Consumer first = pair(QStringLiteral("First"), loopback.url());
        const Consumer silent = pair(QStringLiteral("No webhook"), {});
        const Consumer sameUrl = pair(QStringLiteral("Same URL"), loopback.url());
        // QUrl lower-cases host names, so LOCALHOST still counts as local and gets no copy.
        const Consumer upper =
            pair(QStringLiteral("Upper"),
                 QStringLiteral("http://LOCALHOST:%1/hook").arg(loopback.port()));
        const Consumer remote = pair(QStringLiteral("Remote"), other.url());
        LogCapture log;

        const QList<QUuid> delivered = notify(4321);

        QCOMPARE(delivered, (QList<QUuid> {first.id, sameUrl.id, upper.id, remote.id}));
        const QList<Receiver::Request> local = loopback.requests();
        QCOMPARE(local.size(), 3);
        QCOMPARE(other.requests().size(), 1);
        // Requests are matched to consumers by position, which holds only if deliveries arrive in
        // pairing order. The signature check below then uses the secret of the matched consumer.
        const QList<std::pair<Receiver::Request, Consumer>> received {
            {local.at(0), first},
            {local.at(1), sameUrl},
            {local.at(2), upper},
            {other.requests().at(0), remote}};

        const QString meeting = Uuid::toString(meetingId);
        // The expected body is head, an optional transcript copy and tail, compared byte for byte:
        // compact, keys in alphabetical order, and slashes written as \/.
        const QString head = QStringLiteral(
            R"({"deliveredAt":"%1","deliveryId":"%2","event":"transcript.finalized","meetingId":"%3",)");
        const QString tail =
            QStringLiteral(
                R"("transcriptURL":"http:\/\/127.0.0.1:4321\/v1\/meetings\/%1\/transcript"})")
                .arg(meeting);
        const QString copy = QStringLiteral(
            R"("transcript":{"endedAt":"2025-03-04T15:37:09Z","engine":"parakeet-tdt-0.6b-v3","segments":[{"end":1.5,"start":0.25,"text":"a\/b","track":"mic"},{"end":3,"start":2,"text":"c","track":"system"}],"startedAt":"2025-03-04T15:07:09Z"},)");
        QSet<QString> deliveryIds;
        for (const auto &[request, consumer] : received) {
            QCOMPARE(request.contentType, QByteArray("application/json"));
            QCOMPARE(request.userAgent, QByteArray("Quenrow/1"));
            QVERIFY(signatureVerifies(request, consumer.webhookSecret));
            // The delivery id is not known beforehand, so it is read from the body and put into
            // the expected text.
            const QString deliveryId = deliveryIdOf(request.body);
            QVERIFY(Uuid::parse(deliveryId));
            deliveryIds << deliveryId;
            // Nothing advances the manual clock here, so now() still gives the time of delivery.
            const QString expected = head.arg(Iso8601::format(m_clock->now()), deliveryId, meeting)
                + (consumer.id == remote.id ? copy : QString()) + tail;
            QCOMPARE(QString::fromUtf8(request.body), expected);
        }
        // Four deliveries must carry four different ids, so an id belongs to one delivery and not
        // to the round.
        QCOMPARE(deliveryIds.size(), received.size());
        QCOMPARE(
            log.messages(QStringLiteral("Webhooks")),
            (QStringList {QStringLiteral("Webhook delivered to First for meeting ") + meeting,
                          QStringLiteral("Webhook delivered to Same URL for meeting ") + meeting,
                          QStringLiteral("Webhook delivered to Upper for meeting ") + meeting,
                          QStringLiteral("Webhook delivered to Remote for meeting ") + meeting}));

        // Without transcript.json the remote receiver gets the body without a copy.
        QFile::remove(DataFolders::recordingsDirectory(meetingId)
                      + QStringLiteral("/transcript.json"));
        QCOMPARE(notify(4321).size(), 4);
        // The closing quote in the search text matters: without it, "transcriptURL" and
        // "transcript.finalized" would match too.
        QVERIFY(!other.requests().last().body.contains("\"transcript\""));
    }

    // A consumer without a URL is passed over silently: it is neither in the result nor in the
    // log.
    void nothingToDeliver()
    {
        pair(QStringLiteral("No webhook"), {});
        LogCapture log;
        QVERIFY(notify().isEmpty());
        QVERIFY(log.messages(QStringLiteral("Webhooks")).isEmpty());
    }

    void statuses_data()
    {
        // The rows sit on the edge of the 2xx range: 299 still counts as delivered, 300 no longer
        // does.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("204") << 204 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("301 to a receiver that would accept") << 301 << false;
        QTest::newRow("302") << 302 << false;
        QTest::newRow("401, no credentials offered") << 401 << false;
        QTest::newRow("500") << 500 << false;
    }

    void statuses()
    {
        QFETCH(int, status);
        QFETCH(bool, accepted);
        Receiver target;
        QVERIFY(target.start(204));
        Receiver receiver;
        // The Location header is sent with every status in the table and points to a receiver that
        // would answer 204, so following a redirect would show up there.
        std::string location = target.url(QStringLiteral("/moved")).toStdString();
        QVERIFY(receiver.start(status, location));
        const Consumer consumer = pair(QStringLiteral("App"), receiver.url());
        LogCapture log;

        const QList<QUuid> delivered = notify();

        QCOMPARE(delivered, accepted ? QList<QUuid> {consumer.id} : QList<QUuid> {});
        // Exactly one request means a refused delivery is not tried again, and none at the target
        // means no redirect was followed.
        QCOMPARE(receiver.requests().size(), 1);
        QCOMPARE(target.requests().size(), 0);
        if (!accepted)
            QCOMPARE(log.messages(QStringLiteral("Webhooks")),
                     QStringList {
                         QStringLiteral("Webhook delivery to App failed: Webhook returned HTTP %1")
                             .arg(status)});
    }

    void silentReceiverIsGivenUpAfterFifteenSeconds()
    {
        Receiver silent;
        Receiver next;
        QVERIFY(silent.start(0));
        QVERIFY(next.start(204));
        pair(QStringLiteral("Silent"), silent.url());
        const Consumer served = pair(QStringLiteral("Next"), next.url());
        LogCapture log;

        // Not done through notify(), because the clock has to be advanced while the first request
        // is still open.
        WebhookDispatcher dispatcher(*m_store, *m_clock);
        auto task = dispatcher.notifyTranscriptFinalized(meetingId, 4321);
        // Waiting for the request to arrive makes sure the advance below falls into the pending
        // delivery and not before it.
        QTRY_COMPARE(silent.requests().size(), 1);
        // The limit runs on the manual clock, so the test does not sleep through it. Advancing by
        // exactly the limit must be enough.
        m_clock->advance(WebhookDispatcher::deliveryTimeout);
        const QList<QUuid> delivered = QCoro::waitFor(task);

        QCOMPARE(delivered, QList<QUuid> {served.id});
        // One consumer's time-out does not end the round; the consumer after it is still served.
        QCOMPARE(next.requests().size(), 1);
        QVERIFY(log.messages(QStringLiteral("Webhooks"))
                    .contains(QStringLiteral(
                        "Webhook delivery to Silent failed: The request timed out.")));
    }

    void inlineTranscriptRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("needsCopy");

        // Only the host decides, not scheme or port. It must match exactly: a trailing dot or
        // another 127.x address already asks for the copy.
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:9/x" << false;
        QTest::newRow("LOCALHOST, any scheme") << "https://LocalHost/x" << false;
        QTest::newRow("[::1]") << "http://[::1]:8080/x" << false;
        QTest::newRow("localhost. with a dot") << "http://localhost./x" << true;
        QTest::newRow("127.0.0.2") << "http://127.0.0.2/x" << true;
        QTest::newRow("a name") << "https://example.org/x" << true;
        // A URL without a host is treated like a remote one.
        QTest::newRow("no host") << "urn:x" << true;
    }

    void inlineTranscriptRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, needsCopy);
        QCOMPARE(WebhookDispatcher::needsInlineTranscript(QUrl(url)), needsCopy);
    }

    void transcriptCopy_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("expected"); // empty: no copy

        // A null member is left out just like a missing one, and the unlisted confidence is
        // dropped without spoiling the rest.
        QTest::newRow("members missing or null")
            << QByteArray(
                   R"({"engine":null,"segments":[{"text":"x","confidence":1}],"text":"all"})")
            << QByteArray(R"({"segments":[{"text":"x"}],"text":"all"})");
        // Dates are converted to UTC: 16:07:09 at +01:00 becomes 15:07:09Z.
        QTest::newRow("date with an offset")
            << QByteArray(R"({"startedAt":"2025-03-04T16:07:09+01:00"})")
            << QByteArray(R"({"startedAt":"2025-03-04T15:07:09Z"})");
        // A member of the wrong type makes the whole copy fail; the segment is not sent without
        // it.
        QTest::newRow("number as text")
            << QByteArray(R"({"segments":[{"start":"1"}]})") << QByteArray();
        QTest::newRow("not a date") << QByteArray(R"({"endedAt":"yesterday"})") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{") << QByteArray();
    }

    void transcriptCopy()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, expected);
        const auto copy = WebhookDispatcher::decodeTranscript(file);
        // No copy and an empty expectation both become an empty QByteArray. A copy without members
        // would print as {}, so the two cannot be confused.
        QCOMPARE(copy ? JsonWriter::compact(*copy) : QByteArray(), expected);
    }
};

// The event loop of a QCoreApplication is enough here, so no display is needed.
QTEST_GUILESS_MAIN(TestWebhookDispatcher)
#include "tst_WebhookDispatcher.moc"
