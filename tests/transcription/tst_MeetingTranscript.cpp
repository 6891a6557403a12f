/*
 * Checks the JSON form of a meeting transcript and the speaker labels derived from its segments.
 * One sample transcript is encoded, compared as raw text where formatting matters, and decoded
 * again to test the round trip. Hand-written documents then show which deviations the decoder
 * accepts. The remaining tests check that a failed write leaves the previous file intact, and how
 * track and label combine into the names shown for a speaker.
 */
#include "transcription/MeetingTranscript.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quenrow;
using Segment = TranscriptSegment;
using Track = TranscriptSegment::Track;
using Label = TranscriptSegment::SpeakerLabel;

namespace {

// The values are picked for the encoder's edge cases: a start time with 750 ms, a text with a
// slash, a confidence that is inexact in binary, and neither speaker label nor calendar event.
// Several tests change a copy, so new values here affect them too.
MeetingTranscript sampleTranscript()
{
    MeetingTranscript transcript;
    transcript.formatVersion = MeetingTranscript::currentFormatVersion;
    transcript.meetingId = QUuid(QStringLiteral("{6f1c2b7e-3d4a-4b5c-9e8f-0a1b2c3d4e5f}"));
    transcript.startedAt =
        QDateTime::fromString(QStringLiteral("2025-03-04T12:00:00.750Z"), Qt::ISODateWithMs);
    transcript.endedAt = QDateTime::fromString(QStringLiteral("2025-03-04T12:30:09Z"), Qt::ISODate);
    transcript.engine = MeetingTranscript::engineName;
    transcript.segments = {Segment {Track::mic, 1.25, 2.5, QStringLiteral("a/b"), 0.8f, {}}};
    return transcript;
}

// Wraps the members of a single segment, given without braces, in an otherwise valid document. It
// leaves out formatVersion, so the decoder's handling of that absence is part of every row built
// with it.
QByteArray segmentDocument(const QByteArray &segmentMembers)
{
    return R"({"endedAt":"2025-03-04T12:30:09Z","engine":"parakeet-tdt-0.6b-v3",)"
           R"("meetingId":"6F1C2B7E-3D4A-4B5C-9E8F-0A1B2C3D4E5F",)"
           R"("startedAt":"2025-03-04T12:00:00Z","segments":[{)"
        + segmentMembers + "}]}";
}

const QByteArray goodSegment = R"("confidence":0.5,"end":2,"start":1,"text":"hi","track":"mic")";

} // namespace

class MeetingTranscriptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesTheDocumentOthersRead()
    {
        const auto bytes = sampleTranscript().encoded();
        QVERIFY(bytes.ok());
        const QString text = QString::fromUtf8(*bytes);

        // Top-level keys in code-point order, as the file shows them.
        const QRegularExpression topLevelKey(QStringLiteral("^  \"(\\w+)\""),
                                             QRegularExpression::MultilineOption);
        QStringList keys;
        for (auto it = topLevelKey.globalMatch(text); it.hasNext();)
            keys << it.next().captured(1);
        QCOMPARE(keys,
                 QStringList(
                     {"endedAt", "engine", "formatVersion", "meetingId", "segments", "startedAt"}));

        const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
        QCOMPARE(object.value("engine").toString(), QStringLiteral("parakeet-tdt-0.6b-v3"));
        QCOMPARE(object.value("formatVersion").toInt(), 2);
        // The sample starts at 12:00:00.750. The fraction is cut off, not rounded, since rounding
        // would give 12:00:01.
        QCOMPARE(object.value("startedAt").toString(), QStringLiteral("2025-03-04T12:00:00Z"));
        QCOMPARE(object.value("meetingId").toString(),
                 QStringLiteral("6F1C2B7E-3D4A-4B5C-9E8F-0A1B2C3D4E5F"));
        // Optional values that are not set must be left out altogether, not written as null. The
        // slash is checked in the text because a JSON parser would turn the escaped form back into
        // a plain one.
        QVERIFY(!text.contains(QStringLiteral("speakerLabel")));
        QVERIFY(!text.contains(QStringLiteral("calendarEventId")));
        QVERIFY(text.contains(QStringLiteral(R"("a\/b")")));
        QVERIFY(!text.contains(QStringLiteral("null")));
        // The 32-bit confidence in its own shortest form.
        QVERIFY(text.contains(QStringLiteral(": 0.8\n"))
                || text.contains(QStringLiteral(": 0.8,")));

        // The round trip loses only the 750 ms, so the expected value differs from the sample in
        // startedAt alone.
        auto decoded = MeetingTranscript::decode(*bytes);
        QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error()));
        MeetingTranscript expected = sampleTranscript();
        expected.startedAt =
            QDateTime::fromString(QStringLiteral("2025-03-04T12:00:00Z"), Qt::ISODate);
        QCOMPARE(*decoded, expected);
    }

    void keepsWhatIsPresent()
    {
        MeetingTranscript transcript = sampleTranscript();
        // Removes the fraction that encoding would drop, so that the decoded transcript can equal
        // this one in full.
        transcript.startedAt = transcript.startedAt.addMSecs(-750);
        transcript.calendarEventId = QStringLiteral("evt/42");
        // The later segment comes first, so equality also proves that the order is kept and not
        // sorted by time. The second one shows that an empty text, a confidence above 1 and an
        // explicit unknown label all survive.
        transcript.segments = {
            Segment {Track::system, 3.0, 4.125, QStringLiteral("Hi"), 0.25f, Label::other},
            Segment {Track::mic, 0.1, 0.2, QString(), 1.5f, Label::unknown},
        };
        const auto bytes = transcript.encoded();
        QVERIFY(bytes.ok());
        QVERIFY(bytes->contains(R"("calendarEventId" : "evt\/42")"));
        QCOMPARE(MeetingTranscript::decode(*bytes).value(), transcript);

        // An empty list is still written as an array, unlike the optional members, which disappear
        // when unset.
        transcript.segments.clear();
        const auto empty = transcript.encoded();
        QVERIFY(empty.ok());
        QVERIFY(empty->contains(R"("segments" : [)"));
        QCOMPARE(MeetingTranscript::decode(*empty).value().segments.size(), 0);
    }

    void decodesStrictly_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("no formatVersion") << segmentDocument(goodSegment) << true;
        QTest::newRow("unknown keys ignored")
            << segmentDocument(goodSegment + R"(,"words":[1])") << true;
        // A label outside the known set fails the whole document and is not read as "no label",
        // whereas the explicit "unknown" in the next row is valid.
        QTest::newRow("speakerLabel me")
            << segmentDocument(goodSegment + R"(,"speakerLabel":"me")") << false;
        QTest::newRow("speakerLabel unknown")
            << segmentDocument(goodSegment + R"(,"speakerLabel":"unknown")") << true;
        QTest::newRow("track speaker") << segmentDocument(
            R"("confidence":0.5,"end":2,"start":1,"text":"hi","track":"speaker")")
                                       << false;
        QTest::newRow("segment without end")
            << segmentDocument(R"("confidence":0.5,"start":1,"text":"hi","track":"mic")") << false;
        QTest::newRow("text not a string")
            << segmentDocument(R"("confidence":0.5,"end":2,"start":1,"text":3,"track":"mic")")
            << false;
        // The encoder drops fractions of a second, and the decoder accepts none: a date must have
        // whole seconds.
        QTest::newRow("date with a fraction")
            << QByteArray(segmentDocument(goodSegment)).replace("12:30:09Z", "12:30:09.5Z")
            << false;
        // Only the case of the key changes. Keys are case-sensitive, so meetingID is ignored as
        // unknown and the required meetingId is missing.
        QTest::newRow("no meetingId")
            << QByteArray(segmentDocument(goodSegment)).replace(R"("meetingId")", R"("meetingID")")
            << false;
        QTest::newRow("not JSON") << QByteArray(R"({"endedAt":)") << false;
    }

    void decodesStrictly()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, decodes);
        const auto decoded = MeetingTranscript::decode(document);
        QCOMPARE(decoded.ok(), decodes);
        // A missing version must stay unset and not be filled with the current one, so that older
        // documents remain recognizable.
        if (decodes && !document.contains("formatVersion"))
            QVERIFY(!decoded->formatVersion);
    }

    void nonFiniteNumberFailsAndKeepsTheFile_data()
    {
        QTest::addColumn<int>("field");
        QTest::newRow("NaN start") << 0;
        QTest::newRow("infinite end") << 1;
        QTest::newRow("NaN confidence") << 2;
    }

    void nonFiniteNumberFailsAndKeepsTheFile()
    {
        QFETCH(int, field);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("transcript.json"));
        // A valid file must exist first, since the point is that the failed write below leaves its
        // bytes unchanged.
        QVERIFY(sampleTranscript().write(path).ok());
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray previous = before.readAll();

        // JSON has no NaN or infinity, and Qt's own writer would turn them into null. Each row
        // spoils one number of the only segment, and write must return an error with a message.
        MeetingTranscript broken = sampleTranscript();
        Segment &segment = broken.segments.first();
        if (field == 0)
            segment.start = std::nan("");
        else if (field == 1)
            segment.end = INFINITY;
        else
            segment.confidence = std::nanf("");
        const auto written = broken.write(path);
        QVERIFY(!written.ok());
        QVERIFY(!written.error().isEmpty());
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), previous);
    }

    // The labels you and other decide the name by themselves, so "other" on the mic track gives
    // "Others". An unknown or absent label falls back to the track: mic is "Speaker 1", system is
    // "Speaker 2". The tag is the same name in square brackets.
    void labels_data()
    {
        QTest::addColumn<int>("track");
        QTest::addColumn<int>("label"); // -1: none
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("tag");

        QTest::newRow("you") << int(Track::mic) << int(Label::you) << "You"
                             << "[You]";
        QTest::newRow("other on mic") << int(Track::mic) << int(Label::other) << "Others"
                                      << "[Others]";
        QTest::newRow("unknown on mic") << int(Track::mic) << int(Label::unknown) << "Speaker 1"
                                        << "[Speaker 1]";
        QTest::newRow("none on mic") << int(Track::mic) << -1 << "Speaker 1"
                                     << "[Speaker 1]";
        QTest::newRow("unknown on system")
            << int(Track::system) << int(Label::unknown) << "Speaker 2"
            << "[Speaker 2]";
        QTest::newRow("none on system") << int(Track::system) << -1 << "Speaker 2"
                                        << "[Speaker 2]";
    }

    void labels()
    {
        QFETCH(int, track);
        QFETCH(int, label);
        QFETCH(QString, display);
        QFETCH(QString, tag);
        Segment segment;
        segment.track = Track(track);
        // -1 leaves speakerLabel unset, which is a different state from Label::unknown although
        // both display the same.
        if (label >= 0)
            segment.speakerLabel = Label(label);
        QCOMPARE(segment.displayLabel(), display);
        QCOMPARE(segment.llmTag(), tag);
    }
};

QTEST_GUILESS_MAIN(MeetingTranscriptTest)
#include "tst_MeetingTranscript.moc"
