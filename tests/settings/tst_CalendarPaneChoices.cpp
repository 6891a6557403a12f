/*
 * Checks the logic behind a calendar settings pane: searching calendars, wording counts and source
 * states, and editing lead times. The functions under test take the current values and return a
 * text or a new collection, so the tests compare return values directly. Two tests run over tables
 * filled by their _data slots; the others are plain sequences of checks, one of which changes a
 * single status object step by step.
 */
#include "platform/calendar/CalendarSource.h"
#include "settings/CalendarChoices.h"
#include "settings/LeadTimes.h"

#include <QTest>

using namespace quenrow;

namespace {

// Joins title and account into the first member, for example "Work@Google", so calendars that
// share a title still differ. The last member keeps its default.
CalendarInfo calendar(const QString &title, const QString &account)
{
    return {title + u'@' + account, title, account, {}};
}

} // namespace

class TestCalendarPaneChoices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void searchMatchesTitleThenAccountIgnoringCase_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("empty keeps all") << "" << QStringList {"Work", "home", "Team", "Gym"};
        // Matches "Work" by title, "home" through its account "Workplace" and "Team" through "Side
        // work", all despite the upper case.
        QTest::newRow("upper case finds title and account")
            << "WORK" << QStringList {"Work", "home", "Team"};
        // Only "Side work" contains a blank. A trimmed search would be empty and keep all four
        // calendars.
        QTest::newRow("a blank is not trimmed") << " " << QStringList {"Team"};
        QTest::newRow("nothing") << "zzz" << QStringList {};
    }

    void searchMatchesTitleThenAccountIgnoringCase()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        const QList<CalendarInfo> all {calendar("Work", "Google"), calendar("home", "Workplace"),
                                       calendar("Team", "Side work"), calendar("Gym", "iCloud")};
        QStringList titles;
        for (const CalendarInfo &info : CalendarChoices::filtered(all, search))
            titles << info.title;
        QCOMPARE(titles, found);
    }

    void countsAndOptions()
    {
        // An empty optional means no choice was ever stored and counts as everything enabled, so
        // both numbers are the total.
        QCOMPARE(CalendarChoices::calendarCount(std::nullopt, 7), QStringLiteral("7 of 7 enabled"));
        QCOMPARE(CalendarChoices::calendarCount(std::nullopt, 0), QStringLiteral("0 of 0 enabled"));
        // The first number is the size of the stored set. An id such as "gone", whose calendar no
        // longer exists, still counts, which is how 3 of 2 comes about.
        QCOMPARE(CalendarChoices::calendarCount(QSet<QString> {"a", "b", "gone"}, 2),
                 QStringLiteral("3 of 2 enabled"));
        QCOMPARE(CalendarChoices::reminderListCount(std::nullopt, 5),
                 QStringLiteral("All 5 enabled"));
        // An empty set differs from an empty optional: it records that every list was switched
        // off.
        QCOMPARE(CalendarChoices::reminderListCount(QSet<QString>(), 5),
                 QStringLiteral("0 of 5 enabled"));

        QStringList labels;
        for (const auto &option : CalendarChoices::calendarLeadOptions())
            labels << option.label;
        QCOMPARE(labels, (QStringList {"Default", "30s", "1m", "2m", "5m", "10m", "15m"}));
        // 300 seconds is the "5m" entry, fifth in the list and so index 4. A stored value with no
        // entry, such as 45, yields no index instead of the nearest one.
        QCOMPARE(CalendarChoices::optionIndex(CalendarChoices::calendarLeadOptions(), 300), 4);
        QCOMPARE(CalendarChoices::optionIndex(CalendarChoices::calendarLeadOptions(), 45),
                 std::nullopt);

        const QMap<QString, qint64> stored {{"a", 45}, {"b", 60}};
        QCOMPARE(CalendarChoices::leadTimeAfterChoosing(stored, "a", 300),
                 (QMap<QString, qint64> {{"a", 300}, {"b", 60}}));
        // Choosing 0 removes the calendar's entry instead of storing a zero; the other calendar's
        // value is untouched.
        QCOMPARE(CalendarChoices::leadTimeAfterChoosing(stored, "b", 0),
                 (QMap<QString, qint64> {{"a", 45}}));
    }

    void sourcesReadWithoutTheirTokens()
    {
        const CalendarSource subscription {
            "1",
            CalendarSource::Kind::url,
            "https://alice:pw@cal.example.com/feed/cal.ics?token=s3cret#frag",
            {}};
        // With no calendars to name it, a subscription is titled by its address, reduced to
        // scheme, host and path: the login, query and fragment are left out because they can carry
        // credentials.
        QCOMPARE(CalendarChoices::sourceTitle(subscription, {}),
                 QStringLiteral("https://cal.example.com/feed/cal.ics"));
        QCOMPARE(CalendarChoices::sourceTitle(subscription, {calendar("Team", "x")}),
                 QStringLiteral("Team"));
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);

        // This object is reused: each later check builds on the fields set before it, so the order
        // of the assignments matters.
        CalendarSourceStatus status;
        QCOMPARE(CalendarChoices::sourceState(status, now).text, QStringLiteral("Loading…"));
        status.state = CalendarSourceStatus::State::failed;
        status.error = CalendarSourceError::httpStatus;
        status.detail = QStringLiteral("not found on the server (HTTP 404)");
        const auto failed = CalendarChoices::sourceState(status, now);
        QVERIFY(failed.isError);
        QCOMPARE(failed.text,
                 QStringLiteral("The calendar server answered with an error: not found on the "
                                "server (HTTP 404)."));
        // Still serving what it read before: its time too.
        status.hasContent = true;
        status.updatedAt = now.addSecs(-7200);
        QVERIFY(CalendarChoices::sourceState(status, now).text.contains(u"Updated "));

        // Splits at commas, trims the blanks and drops empty parts, but keeps the case as typed.
        QCOMPARE(CalendarChoices::parseAddresses(" me@example.com, Me@Example.org ,, "),
                 (QStringList {"me@example.com", "Me@Example.org"}));
    }

    void leadTimeLabels_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("30") << qint64(30) << "30 seconds";
        QTest::newRow("59") << qint64(59) << "59 seconds";
        // Units are cut down to whole ones: 90 seconds is 1 minute, and 5400 seconds, an hour and
        // a half, is "1 hour". A count of one takes the singular.
        QTest::newRow("90") << qint64(90) << "1 minute";
        QTest::newRow("120") << qint64(120) << "2 minutes";
        QTest::newRow("3599") << qint64(3599) << "59 minutes";
        QTest::newRow("5400") << qint64(5400) << "1 hour";
        QTest::newRow("7200") << qint64(7200) << "2 hours";
    }

    void leadTimeLabels()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, label);
        QCOMPARE(LeadTimes::label(seconds), label);
    }

    void leadTimeListOperations()
    {
        // These four cases fit taking the first of 60, 300, 1800 and 3600 that the list lacks, and
        // 60 again once all are present.
        QCOMPARE(LeadTimes::suggestedNewLeadTime({60}), 300);
        QCOMPARE(LeadTimes::suggestedNewLeadTime({60, 300}), 1800);
        QCOMPARE(LeadTimes::suggestedNewLeadTime({3600, 1800}), 60);
        QCOMPARE(LeadTimes::suggestedNewLeadTime({60, 300, 1800, 3600}), 60);
        // Appending to {60} adds the value suggested for that list, 300.
        QCOMPARE(LeadTimes::appended({60}), (QList<qint64> {60, 300}));
        QCOMPARE(LeadTimes::replaced({1800, 300}, 1, 60), (QList<qint64> {1800, 60}));
        QCOMPARE(LeadTimes::removed({1800, 300}, 0), (QList<qint64> {300}));
        // A row for an index the list lost reads and writes nothing.
        QCOMPARE(LeadTimes::replaced({300}, 1, 60), (QList<qint64> {300}));
        QCOMPARE(LeadTimes::removed({300}, 2), (QList<qint64> {300}));
        // A negative index is ignored just like one past the end.
        QCOMPARE(LeadTimes::removed({300}, -1), (QList<qint64> {300}));
        QCOMPARE(LeadTimes::travelPaddingLabel(0), QStringLiteral("None"));
        QCOMPARE(LeadTimes::travelPaddingLabel(15), QStringLiteral("+15 minutes"));
        QCOMPARE(LeadTimes::wrapUpLabel(5), QStringLiteral("5 min"));
    }
};

QTEST_GUILESS_MAIN(TestCalendarPaneChoices)
#include "tst_CalendarPaneChoices.moc"
