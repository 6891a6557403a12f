/*
 * Checks the static helpers that turn stored settings into the texts and lists of the customize
 * and calendar choices. Every test is table-driven: the function ending in _data fills the rows,
 * and its partner runs once per row, fetching the columns by name. The helpers get plain values
 * and return plain values, so the rows can run in any order and no GUI application is needed.
 */
#include "onboarding/CustomizeChoices.h"

#include <QTest>

using namespace quenrow;

// Lets QVariant carry the optional, which addColumn and QFETCH need for the "stored" column below.
Q_DECLARE_METATYPE(std::optional<qsizetype>)

class TestCustomizeChoices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatLeadUsesWholeUnits_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("1 second is plural too") << qint64(1) << "1 seconds";
        QTest::newRow("59 seconds") << qint64(59) << "59 seconds";
        QTest::newRow("60 is one minute") << qint64(60) << "1 minute";
        // Division drops the remainder: 119 / 60 is 1 with 59 seconds left over, so the text stays
        // at one minute.
        QTest::newRow("119 rounds down") << qint64(119) << "1 minute";
        QTest::newRow("120") << qint64(120) << "2 minutes";
        QTest::newRow("3599 stays in minutes") << qint64(3599) << "59 minutes";
        QTest::newRow("3600 is one hour") << qint64(3600) << "1 hour";
        QTest::newRow("7199 rounds down") << qint64(7199) << "1 hour";
        QTest::newRow("7200") << qint64(7200) << "2 hours";
    }

    void formatLeadUsesWholeUnits()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(CustomizeChoices::formatLead(seconds), text);
    }

    void pickingReplacesOnlyTheLongestLeadTime_data()
    {
        QTest::addColumn<QList<qint64>>("stored");
        QTest::addColumn<qint64>("shown");
        QTest::addColumn<qint64>("chosen");
        QTest::addColumn<QList<qint64>>("written");
        // 1800 is replaced in place by 60, giving {60, 300, 60}. The helper neither sorts nor
        // removes the duplicate, so its result is not yet a tidy list.
        QTest::newRow("three stored") << QList<qint64> {1800, 300, 60} << qint64(1800) << qint64(60)
                                      << QList<qint64> {60, 300, 60};
        // With nothing stored, 60 is shown as the fallback, but it is not written: the pick
        // becomes the only entry.
        QTest::newRow("none stored")
            << QList<qint64> {} << qint64(60) << qint64(300) << QList<qint64> {300};
        QTest::newRow("not a choice")
            << QList<qint64> {45} << qint64(45) << qint64(3600) << QList<qint64> {3600};
    }

    void pickingReplacesOnlyTheLongestLeadTime()
    {
        QFETCH(QList<qint64>, stored);
        QFETCH(qint64, shown);
        QFETCH(qint64, chosen);
        QFETCH(QList<qint64>, written);
        QCOMPARE(CustomizeChoices::shownLeadTime(stored), shown);
        QCOMPARE(CustomizeChoices::leadTimesAfterChoosing(stored, chosen), written);
    }

    void enabledLabelCountsWhatIsStored_data()
    {
        QTest::addColumn<std::optional<qsizetype>>("stored");
        QTest::addColumn<qsizetype>("listed");
        QTest::addColumn<QString>("label");
        // An empty optional means no choice was ever stored and reads as "All"; a stored 0 is a
        // real choice and reads as "0 of 4".
        QTest::newRow("nothing stored")
            << std::optional<qsizetype>() << qsizetype(4) << "All 4 enabled";
        QTest::newRow("no calendars")
            << std::optional<qsizetype>() << qsizetype(0) << "All 0 enabled";
        QTest::newRow("empty set")
            << std::optional<qsizetype>(0) << qsizetype(4) << "0 of 4 enabled";
        QTest::newRow("deleted calendars count")
            << std::optional<qsizetype>(3) << qsizetype(2) << "3 of 2 enabled";
    }

    void enabledLabelCountsWhatIsStored()
    {
        QFETCH(std::optional<qsizetype>, stored);
        QFETCH(qsizetype, listed);
        QFETCH(QString, label);
        QCOMPARE(CustomizeChoices::enabledLabel(stored, listed), label);
    }
};

QTEST_GUILESS_MAIN(TestCustomizeChoices)
#include "tst_CustomizeChoices.moc"
