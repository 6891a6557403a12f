/*
 * Checks the countdown line for the next calendar event and how often it should be refreshed. Both
 * depend only on the event and on the time passed in, so a fixed now and events placed relative to
 * it give exact results. The tables sit on both sides of each limit where the format or the
 * interval changes.
 */
#include "calendar/CountdownText.h"

#include <QTest>

using namespace quenrow;
using namespace std::chrono_literals;

namespace {

const QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);

CalendarEvent startingIn(double seconds, const std::optional<QString> &title)
{
    CalendarEvent event;
    event.eventIdentifier = QStringLiteral("e");
    event.title = title;
    // Kept in milliseconds so that fractions survive: 59.9 becomes 59900 ms, just under the
    // one-minute limit.
    event.startDate = now.addMSecs(qint64(seconds * 1000));
    // At 1800 s long, an event that began 600 s ago still has 1200 s to go, so it counts as in
    // progress.
    event.endDate = event.startDate.addSecs(1800);
    return event;
}

} // namespace

class TestCountdownText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<double>("startsIn");
        QTest::addColumn<QString>("expected");
        // Time left is cut down, not rounded: 59.9 s shows as 59s and 3599 s as 59m.
        QTest::newRow("59.9 s") << 59.9 << QStringLiteral("59s \u2022 Standup");
        QTest::newRow("1 s") << 1.0 << QStringLiteral("1s \u2022 Standup");
        QTest::newRow("60 s") << 60.0 << QStringLiteral("1m \u2022 Standup");
        QTest::newRow("3599 s") << 3599.0 << QStringLiteral("59m \u2022 Standup");
        QTest::newRow("3600 s") << 3600.0 << QStringLiteral("1h \u2022 Standup");
        // 3659 s is 1 h, 0 min and 59 s. Zero minutes are left out, and one second more gives "1h
        // 1m".
        QTest::newRow("3659 s") << 3659.0 << QStringLiteral("1h \u2022 Standup");
        QTest::newRow("3660 s") << 3660.0 << QStringLiteral("1h 1m \u2022 Standup");
        QTest::newRow("86399 s") << 86399.0 << QStringLiteral("23h 59m \u2022 Standup");
        // From a full day on there is no countdown, just the title.
        QTest::newRow("86400 s") << 86400.0 << QStringLiteral("Standup");
        // Less than one whole second left already reads as "Now", the same as an event that has
        // begun.
        QTest::newRow("0.4 s") << 0.4 << QStringLiteral("Now: Standup");
        QTest::newRow("ten minutes ago") << -600.0 << QStringLiteral("Now: Standup");
    }

    void text()
    {
        QFETCH(double, startsIn);
        QFETCH(QString, expected);
        QCOMPARE(CountdownText::text(startingIn(startsIn, QStringLiteral("Standup")), now),
                 expected);
    }

    void untitledAndAbsentEvents()
    {
        QCOMPARE(CountdownText::text(startingIn(120, std::nullopt), now),
                 QStringLiteral("2m \u2022 Event"));
        QCOMPARE(CountdownText::text(std::nullopt, now), QStringLiteral("No upcoming events"));
        // U+FE0E asks for the plain text form of the warning sign instead of the emoji.
        QCOMPARE(CountdownText::accessDenied(), QStringLiteral("\u26A0\uFE0E No calendar set up"));
    }

    void tickInterval_data()
    {
        QTest::addColumn<double>("startsIn");
        QTest::addColumn<int>("expected");
        // The refresh gets faster as the start nears: 60 s from 300 s upwards, 10 s from 60 s up
        // to that, and 1 s below, where the text counts seconds. Both limits belong to the slower
        // side.
        QTest::newRow("300 s") << 300.0 << 60;
        QTest::newRow("299.9 s") << 299.9 << 10;
        QTest::newRow("60 s") << 60.0 << 10;
        QTest::newRow("59.9 s") << 59.9 << 1;
        QTest::newRow("in progress") << -600.0 << 1;
    }

    void tickInterval()
    {
        QFETCH(double, startsIn);
        QFETCH(int, expected);
        QCOMPARE(CountdownText::tickInterval(startingIn(startsIn, QStringLiteral("x")), now),
                 std::chrono::seconds(expected));
    }

    void noEventTicksEveryMinute()
    {
        QCOMPARE(CountdownText::tickInterval(std::nullopt, now), 60s);
    }
};

QTEST_GUILESS_MAIN(TestCountdownText)
#include "tst_CountdownText.moc"
