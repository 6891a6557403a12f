/*
 * Checks a strict form of ISO 8601 in both directions. Formatting gives UTC in whole seconds with
 * a Z, and parsing takes a full date and time with Z or a colon-separated offset and returns UTC.
 * Anything looser must fail rather than be guessed at.
 */
#include "base/Iso8601.h"

#include <QTest>

using namespace quenrow;

class TestIso8601 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatsUtcWholeSeconds_data()
    {
        QTest::addColumn<QDateTime>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utc") << QDateTime(QDate(2026, 3, 4), QTime(9, 5, 0), Qt::UTC)
                             << QStringLiteral("2026-03-04T09:05:00Z");
        // The fraction is cut, not rounded: 7.999 s gives 07 and not 08.
        QTest::newRow("fraction dropped")
            << QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7, 999), Qt::UTC)
            << QStringLiteral("2026-03-04T09:05:07Z");
        // 00:30 at one hour ahead of UTC is 23:30 the day before, which here also changes the
        // month and the year.
        QTest::newRow("offset converted to UTC")
            << QDateTime(QDate(2026, 1, 1), QTime(0, 30), Qt::OffsetFromUTC, 3600)
            << QStringLiteral("2025-12-31T23:30:00Z");
    }

    void formatsUtcWholeSeconds()
    {
        QFETCH(QDateTime, input);
        QFETCH(QString, expected);
        QCOMPARE(Iso8601::format(input), expected);
    }

    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid = must fail
        // The offset rows are this same moment: 13:30 less 1:30, and 07:00 plus 5:00.
        const QDateTime noon(QDate(2026, 12, 16), QTime(12, 0, 0), Qt::UTC);
        QTest::newRow("Z") << QStringLiteral("2026-12-16T12:00:00Z") << noon;
        QTest::newRow("positive offset") << QStringLiteral("2026-12-16T13:30:00+01:30") << noon;
        QTest::newRow("negative offset") << QStringLiteral("2026-12-16T07:00:00-05:00") << noon;
        QTest::newRow("leap day") << QStringLiteral("2028-02-29T00:00:00Z")
                                  << QDateTime(QDate(2028, 2, 29), QTime(0, 0), Qt::UTC);
        QTest::newRow("fraction") << QStringLiteral("2026-12-16T12:00:00.5Z") << QDateTime();
        QTest::newRow("date only") << QStringLiteral("2026-12-16") << QDateTime();
        QTest::newRow("no zone") << QStringLiteral("2026-12-16T12:00:00") << QDateTime();
        QTest::newRow("lower-case z") << QStringLiteral("2026-12-16T12:00:00z") << QDateTime();
        QTest::newRow("space separator") << QStringLiteral("2026-12-16 12:00:00Z") << QDateTime();
        // This row and the next have the right shape but name a day or hour that is refused, so
        // matching digits alone is not enough.
        QTest::newRow("impossible date") << QStringLiteral("2026-02-30T12:00:00Z") << QDateTime();
        QTest::newRow("hour 24") << QStringLiteral("2026-12-16T24:00:00Z") << QDateTime();
        QTest::newRow("non-digit") << QStringLiteral("2026-1a-16T12:00:00Z") << QDateTime();
        QTest::newRow("compact offset")
            << QStringLiteral("2026-12-16T12:00:00+0100") << QDateTime();
        QTest::newRow("empty") << QString() << QDateTime();
    }

    void parses()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = Iso8601::parse(text);
        // An invalid expected date marks a row that must be refused. The text is printed if it was
        // accepted.
        if (!expected.isValid()) {
            QVERIFY2(!parsed, qPrintable(text));
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(*parsed, expected);
        // QDateTime compares moments whatever their zone, so the zone needs a check of its own.
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
    }

    void roundTrips()
    {
        // Whole seconds only, since formatting would drop a fraction and the round trip would
        // fail.
        const QDateTime moment(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        QCOMPARE(Iso8601::parse(Iso8601::format(moment)), moment);
    }
};

QTEST_GUILESS_MAIN(TestIso8601)
#include "tst_Iso8601.moc"
