/*
 * Pins down the exact bytes of the API's JSON answers and what is accepted as a webhook
 * registration. Meetings pass through their transfer type into a list response, whose JSON tree
 * and directly written bytes must agree. Most tests are table driven: a _data function supplies
 * rows and the function of the same name checks one row at a time. Comparing bytes and not parsed
 * values also fixes member order, escaping and date format.
 */
#include "api/ApiBodies.h"
#include "base/JsonWriter.h"

#include <QTest>
#include <QTimeZone>

using namespace quenrow;

namespace {
// Written in lower case on purpose: the expected bodies show ids in upper case.
const QUuid id(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
// Ends in 750 ms. The expected text says 15:07:09, so the fraction is cut off; rounding would give
// 15:07:10.
const QDateTime started = QDateTime::fromMSecsSinceEpoch(1741100829750, Qt::UTC);
} // namespace

class TestApiBodies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void meeting_data()
    {
        QTest::addColumn<Meeting>("meeting");
        QTest::addColumn<QByteArray>("expected");

        Meeting minimal;
        minimal.id = id;
        minimal.title = QStringLiteral("Sync / review");
        minimal.startedAt = started;
        // Notes and delivery state are filled in here but appear in none of the expected bodies,
        // which shows that they are not sent to API clients.
        minimal.notes = QStringLiteral("private");
        minimal.deliveredTo = {QStringLiteral("X")};
        QTest::newRow("minimal, fraction cut")
            << minimal
            << QByteArray(
                   R"({"hasTranscript":false,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","startedAt":"2025-03-04T15:07:09Z","title":"Sync \/ review"})");

        // Starts from the minimal meeting and adds the optional members, which are left out
        // entirely when unset and not written as null. Nothing here sets hasTranscript, yet it
        // turns true along with the transcription fields.
        Meeting full = minimal;
        full.endedAt = started.addSecs(60);
        full.calendarEventId = QStringLiteral("E1");
        full.transcribedAt = started.addSecs(120);
        full.transcriptEngine = QStringLiteral("parakeet-tdt-0.6b-v3");
        QTest::newRow("transcribed")
            << full
            << QByteArray(
                   R"({"calendarEventId":"E1","endedAt":"2025-03-04T15:08:09Z","hasTranscript":true,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","startedAt":"2025-03-04T15:07:09Z","title":"Sync \/ review","transcribedAt":"2025-03-04T15:09:09Z","transcriptEngine":"parakeet-tdt-0.6b-v3"})");

        Meeting awkward = minimal;
        // Quotes, the backslash and control characters below 0x20 have to be escaped. DEL (0x7f),
        // the accented letter and the emoji must pass through as plain UTF-8.
        awkward.title = QString::fromUtf8("\"q\" \\ \x01\x1f \x7f \xc3\xa9\xf0\x9f\x8e\xa4");
        // Appended separately because fromUtf8() stops at the first zero byte of a C string.
        awkward.title.append(QChar(0));
        // 23:30:05 at five hours ahead of UTC is 18:30:05Z, so the body shows the same instant
        // converted to UTC.
        awkward.startedAt = QDateTime(QDate(2025, 3, 4), QTime(23, 30, 5), QTimeZone(3600 * 5));
        awkward.calendarEventId = QStringLiteral("a/b");
        QTest::newRow("escapes, offset date")
            << awkward
            << QByteArray(
                   R"({"calendarEventId":"a\/b","hasTranscript":false,"id":"0F0E0D0C-0B0A-4908-8706-050403020100","startedAt":"2025-03-04T18:30:05Z","title":"\"q\" \\ \u0001\u001f )"
                   "\x7f \xc3\xa9\xf0\x9f\x8e\xa4\\u0000\"}");
    }

    void meeting()
    {
        QFETCH(Meeting, meeting);
        QFETCH(QByteArray, expected);
        const ApiResponse response =
            jsonResponse(*MeetingListResponse {{MeetingDTO::from(meeting)}}.toJson());
        // The expected text covers one meeting, so the list around it is added here.
        QCOMPARE(response.body, R"({"meetings":[)" + expected + "]}");
        // The list route writes its bytes directly; they must not differ.
        const MeetingListResponse twice {{MeetingDTO::from(meeting), MeetingDTO::from(meeting)}};
        // Two entries bring the separator between elements into the comparison, which a single one
        // would not.
        QCOMPARE(twice.encoded(), JsonWriter::compact(*twice.toJson()));
        QCOMPARE(MeetingListResponse {}.encoded(), QByteArray(R"({"meetings":[]})"));
        QCOMPARE(response.status, 200);
        // Compares the full list, so an additional header would fail too.
        QCOMPARE(response.headers,
                 (QList<std::pair<QByteArray, QByteArray>> {{"Content-Type", "application/json"}}));
    }

    void otherBodies_data()
    {
        QTest::addColumn<ApiResponse>("response");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("empty list") << jsonResponse(*MeetingListResponse {}.toJson()) << 200
                                    << QByteArray(R"({"meetings":[]})");
        // The slashes of the URL are escaped as \/ just like those in a meeting's title.
        QTest::newRow("registered")
            << jsonResponse(
                   WebhookRegisterResponse {id, QUrl(QStringLiteral("https://127.0.0.1/x"))}
                       .toJson())
            << 200
            << QByteArray(
                   R"({"consumerId":"0F0E0D0C-0B0A-4908-8706-050403020100","url":"https:\/\/127.0.0.1\/x"})");
        QTest::newRow("401") << unauthorized() << 401 << QByteArray(R"({"error":"unauthorized"})");
        QTest::newRow("404") << notFound() << 404 << QByteArray(R"({"error":"not_found"})");
        // Unlike the two answers above, this one carries a message. Its quotes must be escaped to
        // keep the body valid JSON.
        QTest::newRow("400") << badRequest(QStringLiteral("expected {\"url\":\"...\"}")) << 400
                             << QByteArray("{\"error\":\"bad_request\",\"message\":\"expected "
                                           "{\\\"url\\\":\\\"...\\\"}\"}");
    }

    void otherBodies()
    {
        QFETCH(ApiResponse, response);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QCOMPARE(response.status, status);
        QCOMPARE(response.body, body);
    }

    void registerInput_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("url"); // empty: refused

        // Unknown members are ignored, and the escaped slashes come back as plain ones.
        QTest::newRow("url") << QByteArray(R"({"url":"https:\/\/h\/x","other":1})")
                             << QStringLiteral("https://h/x");
        // The text is kept as sent: the upper-case scheme is neither rejected nor changed to lower
        // case at this stage.
        QTest::newRow("any scheme parses")
            << QByteArray("{\"url\":\"HTTPS://h/x\"}") << QStringLiteral("HTTPS://h/x");
        QTest::newRow("empty body") << QByteArray() << QString();
        QTest::newRow("null url") << QByteArray(R"({"url":null})") << QString();
        QTest::newRow("number") << QByteArray(R"({"url":1})") << QString();
        // The space inside the host name makes the text unusable as a URL.
        QTest::newRow("not a URL") << QByteArray("{\"url\":\"http://exa mple.org/\"}") << QString();
        // The object has to be at the top level; one wrapped in an array is refused.
        QTest::newRow("array") << QByteArray("[{\"url\":\"http://h/\"}]") << QString();
    }

    void registerInput()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, url);
        const auto input = WebhookRegisterInput::decode(body);
        // A refused body decodes to nothing, which is mapped to the empty string that the table
        // uses for refusal.
        QCOMPARE(input ? input->urlText : QString(), url);
    }

    void invalidDateIsNoBody()
    {
        Meeting meeting;
        meeting.id = id;
        // The meeting has no start date, so there is nothing valid to write for startedAt. Both
        // ways of producing the body must then return nothing and not a body with an empty date.
        QVERIFY(!MeetingDTO::from(meeting).toJson());
        QVERIFY(!MeetingListResponse {{MeetingDTO::from(meeting)}}.encoded());
    }
};

QTEST_GUILESS_MAIN(TestApiBodies)
#include "tst_ApiBodies.moc"
