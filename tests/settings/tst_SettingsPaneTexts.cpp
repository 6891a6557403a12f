#include "settings/AboutText.h"
#include "settings/RulesPaneText.h"
#include "settings/SoundPaneText.h"

#include <QTest>

using namespace quenrow;

class TestSettingsPaneTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionStringFillsWhatIsMissing_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both") << "1.4.0"
                              << "212"
                              << "Version 1.4.0 (212)";
        QTest::newRow("no build") << "1.4.0"
                                  << ""
                                  << "Version 1.4.0 (?)";
        QTest::newRow("no version") << ""
                                    << "212"
                                    << "Version ? (212)";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "Version ? (?)";
    }

    void versionStringFillsWhatIsMissing()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, shown);
        QCOMPARE(AboutText::versionString(version, build), shown);
    }

    void onlyStrictWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://quenrow.org/source" << true;
        QTest::newRow("http") << "http://quenrow.org" << true;
        QTest::newRow("space in the scheme") << "ht tp://x" << false;
        QTest::newRow("space in the host") << "https://quen row.org" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("no host") << "https://" << false;
        QTest::newRow("shell text") << "; rm -rf ~" << false;
        QTest::newRow("empty") << "" << false;
    }

    void onlyStrictWebAddressesOpen()
    {
        QFETCH(QString, address);
        QFETCH(bool, opens);
        QCOMPARE(AboutText::openableUrl(address).has_value(), opens);
    }

    void aboutLinksInTheirOrder()
    {
        QStringList labels;
        for (const AboutText::Link &link : AboutText::links()) {
            labels << link.label;
            QVERIFY2(AboutText::openableUrl(link.address), qPrintable(link.address));
            QVERIFY(link.address.startsWith(QStringLiteral("https://quenrow.org")));
        }
        QCOMPARE(labels, (QStringList {"Website", "Source code", "Sponsor", "Privacy"}));
        QCOMPARE(AboutText::credit, QStringLiteral("Made by the Quenrow contributors"));
    }

    void soundChoicesAndNames()
    {
        QStringList labels;
        QList<qint64> values;
        for (const SoundPaneText::Choice &choice : SoundPaneText::repeatChoices()) {
            labels << choice.label;
            values << choice.value;
        }
        QCOMPARE(labels.first(), QStringLiteral("4 seconds"));
        QCOMPARE(labels.last(), QStringLiteral("20 seconds"));
        QCOMPARE(values, (QList<qint64> {4, 6, 8, 10, 15, 20}));
        labels.clear();
        values.clear();
        for (const SoundPaneText::Choice &choice : SoundPaneText::stopChoices()) {
            labels << choice.label;
            values << choice.value;
        }
        QCOMPARE(labels,
                 (QStringList {"1 minute", "2 minutes", "5 minutes", "10 minutes", "30 minutes",
                               "Never"}));
        QCOMPARE(values, (QList<qint64> {60, 120, 300, 600, 1800, 0}));
        QVERIFY(SoundPaneText::choiceIndex(SoundPaneText::stopChoices(), 0) == 5);
        QVERIFY(!SoundPaneText::choiceIndex(SoundPaneText::repeatChoices(), 7));

        QCOMPARE(SoundPaneText::customLabel(QStringLiteral("ding.wav")), QStringLiteral("ding"));
        QCOMPARE(SoundPaneText::customLabel(QStringLiteral("a.b.ogg")), QStringLiteral("a.b"));
        QCOMPARE(SoundPaneText::customLabel(QStringLiteral(".hidden")), QStringLiteral(".hidden"));
        QCOMPARE(SoundPaneText::customFileName(QStringLiteral("custom:x.wav")),
                 QStringLiteral("x.wav"));
        QCOMPARE(SoundPaneText::customFileName(QStringLiteral("Glass")), QString());
        QVERIFY(SoundPaneText::isCustom(QStringLiteral("custom:")));
        QVERIFY(!SoundPaneText::isCustom(QStringLiteral("Custom:x")));
    }

    void importFilterListsAudioPatterns()
    {
        const QStringList patterns = SoundPaneText::audioGlobPatterns();
        for (const char *pattern : {"*.wav", "*.ogg", "*.flac", "*.mp3"})
            QVERIFY2(patterns.contains(QLatin1String(pattern)), pattern);
        QVERIFY(!patterns.contains(QStringLiteral("*.txt")));
        QVERIFY(SoundPaneText::audioNameFilter().contains(QStringLiteral("*.wav")));
        QVERIFY(!SoundPaneText::audioNameFilter().contains(QStringLiteral("audio/")));
    }

    void workHoursMinutesRoundTrip_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QTime>("time");
        QTest::newRow("midnight") << qint64(0) << QTime(0, 0);
        QTest::newRow("8:30") << qint64(510) << QTime(8, 30);
        QTest::newRow("last minute") << qint64(1439) << QTime(23, 59);
    }

    void workHoursMinutesRoundTrip()
    {
        QFETCH(qint64, minutes);
        QFETCH(QTime, time);
        QCOMPARE(RulesPaneText::timeFromMinutes(minutes), time);
        QCOMPARE(RulesPaneText::minutesFromTime(time), minutes);
    }

    void outOfDayMinutesShowInsideTheDay()
    {
        QCOMPARE(RulesPaneText::timeFromMinutes(1440), QTime(0, 0));
        QCOMPARE(RulesPaneText::timeFromMinutes(-30), QTime(23, 30));
        QCOMPARE(RulesPaneText::minutesFromTime(QTime()), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPaneTexts)
#include "tst_SettingsPaneTexts.moc"
