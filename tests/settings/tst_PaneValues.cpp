#include "platform/defaults/UserDefaults.h"
#include "settings/PaneRefresh.h"
#include "settings/PaneValues.h"
#include "settings/SettingsCategory.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>

using namespace quenrow;

class TestPaneValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sliderStoresWholeSteps_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("step");
        QTest::addColumn<bool>("bounded");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("on a step") << 30.0 << 5.0 << false << qint64(30);
        QTest::newRow("below half a step rounds down") << 32.4 << 5.0 << false << qint64(30);
        QTest::newRow("half a step rounds up") << 32.5 << 5.0 << false << qint64(35);
        QTest::newRow("negative half rounds away from zero") << -2.5 << 5.0 << false << qint64(-5);
        QTest::newRow("step 1 halves away from zero") << 0.5 << 1.0 << false << qint64(1);
        QTest::newRow("zero step keeps the rounded value") << 7.6 << 0.0 << false << qint64(8);
        QTest::newRow("not a number stores zero")
            << std::numeric_limits<double>::quiet_NaN() << 5.0 << false << qint64(0);
        QTest::newRow("bounded below") << 2.0 << 5.0 << true << qint64(10);
        QTest::newRow("bounded above") << 400.0 << 5.0 << true << qint64(300);
        QTest::newRow("bound ends kept") << 300.0 << 5.0 << true << qint64(300);
    }

    void sliderStoresWholeSteps()
    {
        QFETCH(double, value);
        QFETCH(double, step);
        QFETCH(bool, bounded);
        QFETCH(qint64, stored);
        const auto bounds =
            bounded ? std::optional(std::pair<qint64, qint64>(10, 300)) : std::nullopt;
        QCOMPARE(PaneValues::sliderValue(value, step, bounds), stored);
    }

    void sliderRangePlacesAndWritesSteps_data()
    {
        QTest::addColumn<bool>("clamped");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("movedTo");
        QTest::addColumn<qint64>("written");
        // Over 15 to 300 in steps of 15: positions 1 to 20.
        QTest::newRow("on a step") << true << qint64(45) << qint64(3) << 3 << qint64(45);
        QTest::newRow("below half a step shows the lower")
            << true << qint64(52) << qint64(3) << 4 << qint64(60);
        QTest::newRow("half a step shows the higher")
            << true << qint64(53) << qint64(4) << 20 << qint64(300);
        QTest::newRow("outside the range is placed as it is, not held")
            << true << qint64(900) << qint64(60) << 21 << qint64(300);
        QTest::newRow("a negative value rounds away from zero")
            << true << qint64(-8) << qint64(-1) << 0 << qint64(15);
        QTest::newRow("unclamped writes past the ends")
            << false << qint64(0) << qint64(0) << 0 << qint64(0);
    }

    void sliderRangePlacesAndWritesSteps()
    {
        QFETCH(bool, clamped);
        QFETCH(qint64, stored);
        QFETCH(int, movedTo);
        const SliderRange range {15, 300, 15, clamped};
        QCOMPARE(range.firstPosition(), 1);
        QCOMPARE(range.lastPosition(), 20);
        QTEST(range.position(stored), "position");
        QTEST(range.writeAt(movedTo), "written");
    }

    void markdownCaptionsShowTildes()
    {
        QCOMPARE(PaneValues::markdownCaption(QStringLiteral("about ~5 min, ~10 max `code`")),
                 QStringLiteral("about \\~5 min, \\~10 max `code`"));
    }

    void categoriesRoundTripInSidebarOrder()
    {
        QStringList titles;
        for (const SettingsCategory category : allSettingsCategories) {
            QVERIFY(settingsCategoryFromRawValue(rawValue(category)) == category);
            titles << title(category);
        }
        QCOMPARE(titles,
                 (QStringList {"Calendars", "Reminders", "Timing", "Sound", "Style", "Rules",
                               "Shortcuts", "Behavior", "Connected Apps", "AI Response Assistant",
                               "About"}));
        QCOMPARE(rawValue(SettingsCategory::connectedApps), QStringLiteral("connectedApps"));
        QCOMPARE(symbolName(SettingsCategory::aiAssistant), QStringLiteral("sparkles"));
        for (const QString &other : {QString(), QStringLiteral("Calendars"),
                                     QStringLiteral("connectedapps"), QStringLiteral("about ")})
            QVERIFY2(!settingsCategoryFromRawValue(other), qPrintable(other));
    }

    void refreshRunsOncePerPassAfterTheValueIsStored()
    {
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        QList<QVariant> seen;
        PaneRefresh refresh(
            defaults, [&] { seen << defaults.value(QStringLiteral("alertStyle")); }, nullptr);
        defaults.setValue(QStringLiteral("alertStyle"), QStringLiteral("glass"));
        defaults.setValue(QStringLiteral("alertStyle"), QStringLiteral("spotlight"));
        defaults.setValue(QStringLiteral("showAttendees"), false);
        QVERIFY(seen.isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(seen, QList<QVariant> {QStringLiteral("spotlight")});

        // A write from another thread arrives on ours.
        QThread *writer = QThread::create(
            [&] { defaults.setValue(QStringLiteral("alertStyle"), QStringLiteral("daylight")); });
        writer->start();
        writer->wait();
        delete writer;
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen.last(), QVariant(QStringLiteral("daylight")));
    }
};

QTEST_GUILESS_MAIN(TestPaneValues)
#include "tst_PaneValues.moc"
