/*
 * Fixes the JSON form of a Meeting record in both directions. The encoding tests compare whole
 * byte strings, so key order, spacing and escapes are part of the format. The decoding test runs a
 * table of inputs, most of them one valid record with a single key changed or removed. Writing and
 * reading differ in strictness: fractions of a second are dropped on writing but refused on
 * reading.
 */
#include "meetings/Meeting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quenrow;

namespace {

// The zone comes from the text, not from the function's name: 10:40 with offset +01:00 gives the
// instant 09:40Z. The format takes times with and without milliseconds.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
}

// Sets no optional field and leaves notes and deliveredTo empty. The slash in the title brings the
// escape into play.
Meeting minimalMeeting()
{
    return Meeting {
        .id = QUuid(QStringLiteral("{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}")),
        .title = QStringLiteral("Q3/Q4 review"),
        .startedAt = utc("2026-03-04T09:05:00Z"),
    };
}

// A valid record with every key; rows below change one thing.
const char *const validRecord = R"({
    "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",
    "title": "Weekly sync",
    "startedAt": "2026-03-04T09:05:00Z",
    "endedAt": "2026-03-04T09:35:10Z",
    "calendarEventId": "evt-1",
    "transcribedAt": "2026-03-04T09:40:00Z",
    "transcriptEngine": "parakeet-tdt-0.6b-v3",
    "notes": "",
    "deliveredTo": ["A1"]
})";

// Undefined removes the key, while Null is stored as a JSON null, so a missing key and a null one
// can be tested apart.
QByteArray changed(const QString &key, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(validRecord).object();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson();
}

} // namespace

class TestMeeting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Absent optionals get no key, but empty notes and deliveredTo are written, and the decoder
    // requires both. QJsonDocument's own indented output would use four spaces and leave the slash
    // bare, so it cannot stand in for these bytes.
    void minimalRecordBytes()
    {
        const QByteArray expected = "{\n"
                                    "  \"deliveredTo\" : [],\n"
                                    "  \"id\" : \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\n"
                                    "  \"notes\" : \"\",\n"
                                    "  \"startedAt\" : \"2026-03-04T09:05:00Z\",\n"
                                    "  \"title\" : \"Q3\\/Q4 review\"\n"
                                    "}";
        const Meeting meeting = minimalMeeting();
        QCOMPARE(meeting.encoded(), expected);
        const auto back = Meeting::decode(meeting.encoded());
        QVERIFY(back.ok());
        QCOMPARE(back.value(), meeting);
        QCOMPARE(back.value().title, QStringLiteral("Q3/Q4 review"));
    }

    void fullRecordBytes()
    {
        Meeting meeting = minimalMeeting();
        meeting.endedAt = utc("2026-03-04T09:35:10Z");
        meeting.calendarEventId = QStringLiteral("evt/1");
        // The same instant as 09:40Z, which is the form expected in the file. The comparison after
        // decoding still holds, because QDateTime compares instants, not offsets.
        meeting.transcribedAt = utc("2026-03-04T10:40:00+01:00");
        meeting.transcriptEngine = QStringLiteral("parakeet-tdt-0.6b-v3");
        meeting.notes = QStringLiteral("ok");
        meeting.deliveredTo = {QStringLiteral("A1"), QStringLiteral("B2")};
        const QByteArray expected = "{\n"
                                    "  \"calendarEventId\" : \"evt\\/1\",\n"
                                    "  \"deliveredTo\" : [\n"
                                    "    \"A1\",\n"
                                    "    \"B2\"\n"
                                    "  ],\n"
                                    "  \"endedAt\" : \"2026-03-04T09:35:10Z\",\n"
                                    "  \"id\" : \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\n"
                                    "  \"notes\" : \"ok\",\n"
                                    "  \"startedAt\" : \"2026-03-04T09:05:00Z\",\n"
                                    "  \"title\" : \"Q3\\/Q4 review\",\n"
                                    "  \"transcribedAt\" : \"2026-03-04T09:40:00Z\",\n"
                                    "  \"transcriptEngine\" : \"parakeet-tdt-0.6b-v3\"\n"
                                    "}";
        QCOMPARE(meeting.encoded(), expected);
        QCOMPARE(Meeting::decode(expected).value(), meeting);

        // An optional set back to absent leaves the file.
        meeting.endedAt.reset();
        QVERIFY(!meeting.toJson().contains(QStringLiteral("endedAt")));
    }

    // The fraction is cut, not rounded: 09:05:00.750 comes back as 09:05:00. A meeting with
    // milliseconds is therefore encodable but differs from its reloaded copy.
    void fractionsDoNotSurviveTheFile()
    {
        Meeting meeting = minimalMeeting();
        meeting.startedAt = utc("2026-03-04T09:05:00.750Z");
        QVERIFY(meeting.isEncodable());
        const Meeting back = Meeting::decode(meeting.encoded()).value();
        QVERIFY(back != meeting);
        QCOMPARE(back.startedAt, utc("2026-03-04T09:05:00Z"));
    }

    void unwritableDates()
    {
        Meeting meeting = minimalMeeting();
        meeting.startedAt = QDateTime();
        QVERIFY(!meeting.isEncodable());
        meeting = minimalMeeting();
        // The year has five digits, which an ISO date with a four-digit year cannot hold. One bad
        // optional date makes the whole meeting unencodable.
        meeting.endedAt = QDateTime(QDate(12026, 1, 1), QTime(0, 0), Qt::UTC);
        QVERIFY(!meeting.isEncodable());
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("loads");

        QTest::newRow("every key") << QByteArray(validRecord) << true;
        QTest::newRow("unknown key ignored")
            << changed(QStringLiteral("color"), QStringLiteral("red")) << true;
        // Null stands for absent in this optional key, whereas a null title further down fails the
        // record.
        QTest::newRow("null optional counts as absent")
            << changed(QStringLiteral("endedAt"), QJsonValue::Null) << true;
        QTest::newRow("lower-case id")
            << changed(QStringLiteral("id"), QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"))
            << true;
        QTest::newRow("date with offset")
            << changed(QStringLiteral("startedAt"), QStringLiteral("2026-03-04T10:05:00+01:00"))
            << true;
        QTest::newRow("unescaped slash, other order, compact")
            << QByteArray(R"({"notes":"a/b","deliveredTo":[],"title":"x","startedAt":)"
                          R"("2026-03-04T09:05:00Z","id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})")
            << true;

        QTest::newRow("no notes") << changed(QStringLiteral("notes"), QJsonValue::Undefined)
                                  << false;
        QTest::newRow("no deliveredTo")
            << changed(QStringLiteral("deliveredTo"), QJsonValue::Undefined) << false;
        QTest::newRow("null title") << changed(QStringLiteral("title"), QJsonValue::Null) << false;
        QTest::newRow("number title") << changed(QStringLiteral("title"), 7) << false;
        QTest::newRow("id not a UUID")
            << changed(QStringLiteral("id"), QStringLiteral("abc")) << false;
        // QUuid parses the braced form, and minimalMeeting() uses it, so a decoder that merely
        // asked QUuid would let this through.
        QTest::newRow("braced id") << changed(
            QStringLiteral("id"), QStringLiteral("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}"))
                                   << false;
        QTest::newRow("date with fraction")
            << changed(QStringLiteral("startedAt"), QStringLiteral("2026-03-04T09:05:00.5Z"))
            << false;
        // A bad optional date fails the whole record instead of counting as absent.
        QTest::newRow("optional date with fraction")
            << changed(QStringLiteral("endedAt"), QStringLiteral("2026-03-04T09:05:00.5Z"))
            << false;
        // Qt would read a time without a zone as local time, so the same file would mean different
        // instants on different machines.
        QTest::newRow("date without zone")
            << changed(QStringLiteral("startedAt"), QStringLiteral("2026-03-04T09:05:00")) << false;
        QTest::newRow("date as number")
            << changed(QStringLiteral("startedAt"), 1772615100) << false;
        // One wrong element rejects the record; it is not just dropped from the list.
        QTest::newRow("deliveredTo with a number") << changed(
            QStringLiteral("deliveredTo"), QJsonDocument::fromJson(R"(["A1", 2])").array())
                                                   << false;
        QTest::newRow("deliveredTo a string")
            << changed(QStringLiteral("deliveredTo"), QStringLiteral("A1")) << false;
        QTest::newRow("array document") << QByteArray("[]") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("truncated") << QByteArray(validRecord).left(80) << false;
        // The length is given because the first byte is zero, which would otherwise end the string
        // at once.
        QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe{", 4) << false;
    }

    // A refused input must also explain itself: the error is read only after a failure, and its
    // description may not be empty.
    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, loads);
        const auto result = Meeting::decode(json);
        QCOMPARE(result.ok(), loads);
        if (!loads)
            QVERIFY(!result.error().description().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMeeting)
#include "tst_Meeting.moc"
