/*
 * Checks the functions that turn segments, meetings and times into the words a user reads, and the
 * one that sorts meetings into day groups. The helpers build segments and meetings in memory, so
 * no store, window or file is involved. Where a test has a partner ending in _data, that function
 * fills a table and the test runs once for each row, fetching the columns by name. The expected
 * texts depend on the time zone and the locale, so initTestCase() has to set both before a date is
 * built.
 */
#include "base/DateTimeText.h"
#include "transcripts/MeetingTimes.h"
#include "transcripts/TranscriptGrouping.h"
#include "transcripts/TranscriptText.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace quenrow;

namespace {

using Track = TranscriptSegment::Track;
using Label = TranscriptSegment::SpeakerLabel;

// The end is one second after the start. Leaving out the label makes the speaker's name depend on
// the track, as the copyText rows rely on.
TranscriptSegment segment(Track track, double start, const QString &text,
                          std::optional<Label> label = std::nullopt)
{
    TranscriptSegment result;
    result.track = track;
    result.start = start;
    result.end = start + 1;
    result.text = text;
    result.speakerLabel = label;
    return result;
}

QDateTime local(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// Takes a local start and keeps it in UTC, so the code under test has to convert it back. Without
// a length the end stays unset, which means the meeting is still being recorded. A negative length
// puts the end before the start.
Meeting meeting(const QString &title, const QDateTime &startedAt,
                std::optional<qint64> lengthSeconds = std::nullopt)
{
    Meeting result;
    result.id = QUuid::createUuid();
    result.title = title;
    result.startedAt = startedAt.toUTC();
    if (lengthSeconds)
        result.endedAt = result.startedAt.addSecs(*lengthSeconds);
    return result;
}

QStringList titles(const QList<Meeting> &meetings)
{
    QStringList result;
    for (const Meeting &m : meetings)
        result.append(m.title);
    return result;
}

} // namespace

class TestTranscriptTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other tests and their data tables, so every local() call
    // already sees the New York zone.
    void initTestCase()
    {
        // Evening in New York is the next day in UTC: the grouping must use local days.
        qputenv("TZ", "America/New_York");
        // Month names, the AM suffix and the order of the date parts come from the default locale.
        // On a machine with other settings the comparisons would fail.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void formatTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0:00");
        QTest::newRow("5 s") << 5.0 << QStringLiteral("0:05");
        // Seconds are cut, not rounded: rounding 59.999 would give 1:00.
        QTest::newRow("fraction truncates") << 59.999 << QStringLiteral("0:59");
        QTest::newRow("75 s") << 75.0 << QStringLiteral("1:15");
        // Minutes run past 59 because there is no hour field: 3725 s is 62 * 60 + 5, hence 62:05.
        QTest::newRow("no hours") << 3725.9 << QStringLiteral("62:05");
        QTest::newRow("negative") << -3.0 << QStringLiteral("0:00");
        QTest::newRow("just below zero") << -0.4 << QStringLiteral("0:00");
        // C++ leaves the conversion of NaN, infinity or a huge double to an integer undefined, so
        // these rows demand a fixed 0:00.
        QTest::newRow("NaN") << std::nan("") << QStringLiteral("0:00");
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity()
                                  << QStringLiteral("0:00");
        QTest::newRow("beyond any integer") << 1e300 << QStringLiteral("0:00");
    }

    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(TranscriptText::formatTime(seconds), text);
    }

    void copyText_data()
    {
        QTest::addColumn<QList<TranscriptSegment>>("segments");
        QTest::addColumn<QString>("text");
        QTest::newRow("two speakers")
            << QList {segment(Track::mic, 5, QStringLiteral("Hello"), Label::you),
                      segment(Track::system, 9, QStringLiteral("Hi there"), Label::other)}
            << QStringLiteral("[0:05] You: Hello\n[0:09] Others: Hi there");
        // An empty text still yields its time, its name and the space after the colon, so copied
        // lines match segments one to one.
        QTest::newRow("silence keeps its line")
            << QList {segment(Track::mic, 0, QString())} << QStringLiteral("[0:00] Speaker 1: ");
        QTest::newRow("no segments") << QList<TranscriptSegment> {} << QString();
        // Label::unknown and a missing label both fall back to the track: mic gives Speaker 1,
        // system gives Speaker 2. The two spaces before the "a" are the separator and the text's
        // own leading space.
        QTest::newRow("unknown labels by track, text untrimmed")
            << QList {segment(Track::mic, 61, QStringLiteral(" a\t"), Label::unknown),
                      segment(Track::system, 62, QStringLiteral("b"))}
            << QStringLiteral("[1:01] Speaker 1:  a\t\n[1:02] Speaker 2: b");
    }

    void copyText()
    {
        QFETCH(QList<TranscriptSegment>, segments);
        QFETCH(QString, text);
        QCOMPARE(TranscriptText::copyText(segments), text);
    }

    void hasSpeech_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("speech");
        QTest::newRow("no segments") << QStringList {} << false;
        QTest::newRow("empty") << QStringList {QString()} << false;
        QTest::newRow("spaces and tabs")
            << QStringList {QStringLiteral(" \t "), QString()} << false;
        // Only spaces and tabs count as blank here, so a general whitespace trim would break this
        // row.
        QTest::newRow("a line break is not blank") << QStringList {QStringLiteral("\n")} << true;
        QTest::newRow("one word among blanks")
            << QStringList {QStringLiteral("  "), QStringLiteral(" ok ")} << true;
    }

    void hasSpeech()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, speech);
        QList<TranscriptSegment> segments;
        for (const QString &text : texts)
            segments.append(segment(Track::mic, 0, text));
        QCOMPARE(TranscriptText::hasSpeech(segments), speech);
    }

    // Both texts use whole minutes, but the sidebar never goes below 1 while the header shows the
    // plain quotient. For 59 s that is 1 min against 0 min, and for 125 s both say 2 min.
    void durations_data()
    {
        QTest::addColumn<std::optional<qint64>>("seconds");
        QTest::addColumn<QString>("sidebar");
        QTest::addColumn<QString>("header");
        const auto none = std::optional<qint64>();
        QTest::newRow("still recording") << none << QStringLiteral("9:05am") << QString();
        QTest::newRow("30 s") << std::optional<qint64>(30) << QStringLiteral("9:05am · 1 min")
                              << QStringLiteral("0 min");
        QTest::newRow("59 s") << std::optional<qint64>(59) << QStringLiteral("9:05am · 1 min")
                              << QStringLiteral("0 min");
        QTest::newRow("119 s") << std::optional<qint64>(119) << QStringLiteral("9:05am · 1 min")
                               << QStringLiteral("1 min");
        QTest::newRow("125 s") << std::optional<qint64>(125) << QStringLiteral("9:05am · 2 min")
                               << QStringLiteral("2 min");
        // The division cuts toward zero: -90 / 60 gives -1, where rounding down would give -2. The
        // sidebar's minimum lifts the same value to 1.
        QTest::newRow("ended before it started")
            << std::optional<qint64>(-90) << QStringLiteral("9:05am · 1 min")
            << QStringLiteral("-1 min");
    }

    void durations()
    {
        QFETCH(std::optional<qint64>, seconds);
        QFETCH(QString, sidebar);
        QFETCH(QString, header);
        // The start lies 30 s into its minute, so the sidebar must drop the seconds. The 30 s row
        // ends at 9:06:00 and still has a header of 0 min, because elapsed time counts and not the
        // change of the clock's minute.
        const Meeting m = meeting(QStringLiteral("m"), local(2025, 12, 13, 9, 5, 30), seconds);
        QCOMPARE(MeetingTimes::sidebarLine(m), sidebar);
        // A running meeting has no duration at all, and value_or() turns that into the empty
        // header of its row.
        QCOMPARE(MeetingTimes::durationString(m).value_or(QString()), header);
    }

    void clockTime_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        // Hour 0 is written as 12am and hour 12 as 12pm, so a plain remainder by 12 would print 0
        // in both cases.
        QTest::newRow("midnight") << QTime(0, 5) << QStringLiteral("12:05am");
        QTest::newRow("morning") << QTime(9, 5) << QStringLiteral("9:05am");
        QTest::newRow("noon") << QTime(12, 0) << QStringLiteral("12:00pm");
        QTest::newRow("last minute") << QTime(23, 59) << QStringLiteral("11:59pm");
    }

    void clockTime()
    {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        QCOMPARE(DateTimeText::clockTime(time), text);
    }

    void startedStringUsesMediumDateShortTime()
    {
        const Meeting m = meeting(QStringLiteral("m"), local(2025, 12, 13, 9, 5), 60);
        // The character before AM is U+202F, a narrow no-break space, so an ordinary space would
        // not compare equal.
        QCOMPARE(MeetingTimes::startedString(m), QStringLiteral("Dec 13, 2025, 9:05\u202FAM"));
        // In December 9:05 in New York is 14:05 UTC, which is 15:05 in Berlin. Locale and zone are
        // separate arguments, and both replace the defaults.
        QCOMPARE(MeetingTimes::startedString(m, QLocale(QStringLiteral("de_DE")),
                                             QTimeZone("Europe/Berlin")),
                 QStringLiteral("13.12.2025, 15:05"));
    }

    void groupsByLocalDay()
    {
        const QDateTime now = local(2026, 12, 15, 10, 0); // a Tuesday
        // Newest first, as the store lists them.
        const QList<Meeting> meetings {
            meeting(QStringLiteral("today at midnight"), local(2026, 12, 15, 0, 0)),
            meeting(QStringLiteral("yesterday, last minute"), local(2026, 12, 14, 23, 59)),
            meeting(QStringLiteral("yesterday early"), local(2026, 12, 14, 1, 0)),
            meeting(QStringLiteral("yesterday at midnight"), local(2026, 12, 14, 0, 0)),
            meeting(QStringLiteral("sunday"), local(2026, 12, 13, 23, 59, 59)),
            meeting(QStringLiteral("thursday"), local(2026, 12, 10, 8, 0)),
            meeting(QStringLiteral("a sunday years ago"), local(2020, 12, 13, 9, 0)),
        };
        // Calendar days decide, not elapsed hours: midnight on the 14th is 34 hours before now and
        // is still Yesterday, while one second before it already belongs to Sunday.
        const QList<MeetingGroup> groups = TranscriptGrouping::group(meetings, now);

        QStringList names;
        for (const MeetingGroup &group : groups)
            names.append(group.groupName);
        QCOMPARE(
            names,
            (QStringList {QStringLiteral("Today"), QStringLiteral("Yesterday"),
                          QStringLiteral("Sunday, Dec 13"), QStringLiteral("Thursday, Dec 10")}));
        QCOMPARE(titles(groups[0].meetings), QStringList {QStringLiteral("today at midnight")});
        QCOMPARE(titles(groups[1].meetings),
                 (QStringList {QStringLiteral("yesterday, last minute"),
                               QStringLiteral("yesterday early"),
                               QStringLiteral("yesterday at midnight")}));
        // The same day text of another year joins the group where the first one stands.
        QCOMPARE(titles(groups[2].meetings),
                 (QStringList {QStringLiteral("sunday"), QStringLiteral("a sunday years ago")}));
        // Every meeting is in exactly one group.
        qsizetype total = 0;
        // The sizes have to add up to 1 + 3 + 2 + 1 = 7, so a meeting that is dropped or listed
        // twice shows up here.
        for (const MeetingGroup &group : groups)
            total += group.meetings.size();
        QCOMPARE(total, meetings.size());
    }

    void groupsFollowTheLocalZone()
    {
        // 03:00 UTC on the 15th is 22:00 on the 14th in New York.
        const QDateTime now = local(2026, 12, 15, 10, 0);
        const Meeting late =
            meeting(QStringLiteral("late"), QDateTime(QDate(2026, 12, 15), QTime(3, 0), Qt::UTC));
        const QList<MeetingGroup> groups = TranscriptGrouping::group({late}, now);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].groupName, QStringLiteral("Yesterday"));
        QCOMPARE(MeetingTimes::timeString(late), QStringLiteral("10:00pm"));
        // No meetings means no groups, not an empty Today.
        QVERIFY(TranscriptGrouping::group({}, now).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTranscriptTexts)
#include "tst_TranscriptTexts.moc"
