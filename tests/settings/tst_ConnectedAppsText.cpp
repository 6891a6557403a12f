#include "settings/ConnectedAppsText.h"
#include "settings/WebhookEntry.h"

#include <QTest>

#include <ctime>

using namespace quenrow;
using Outcome = WebhookEntry::Outcome;

Q_DECLARE_METATYPE(WebhookEntry::Outcome)

class TestConnectedAppsText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void webhookEntry_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("saved");

        QTest::newRow("https") << "https://h/x" << Outcome::save << "https://h/x";
        QTest::newRow("capital scheme kept, spaces and tabs cut")
            << " \tHTTPS://h/x  " << Outcome::save << "HTTPS://h/x";
        QTest::newRow("mixed-case http")
            << "hTtP://127.0.0.1:9/hook" << Outcome::save << "hTtP://127.0.0.1:9/hook";
        QTest::newRow("host and path case kept")
            << "https://Example.COM/A" << Outcome::save << "https://Example.COM/A";
        QTest::newRow("accepted scheme without host") << "http:" << Outcome::save << "http:";
        QTest::newRow("empty") << "" << Outcome::remove << "";
        QTest::newRow("spaces and tabs") << " \t " << Outcome::remove << "";
        QTest::newRow("ftp") << "ftp://x" << Outcome::reject << "";
        QTest::newRow("no scheme") << "example.com/hook" << Outcome::reject << "";
        QTest::newRow("does not parse") << "http://[::1/" << Outcome::reject << "";
        QTest::newRow("space inside") << "https://h/ x" << Outcome::reject << "";
        QTest::newRow("line break is not trimmed") << "https://h/x\n" << Outcome::reject << "";
        QTest::newRow("javascript") << "javascript:alert(1)" << Outcome::reject << "";
    }

    void webhookEntry()
    {
        QFETCH(QString, typed);
        QFETCH(Outcome, outcome);
        QFETCH(QString, saved);
        const WebhookEntry entry = WebhookEntry::check(typed);
        QCOMPARE(entry.outcome, outcome);
        QCOMPARE(entry.address.text(), saved);
    }

    void pairedDate_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("createdAt");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("line");

        const QDateTime lateUtc(QDate(2025, 6, 4), QTime(2, 0), Qt::UTC);
        QTest::newRow("en_US, UTC")
            << "UTC" << lateUtc << QLocale(QLocale::English, QLocale::UnitedStates)
            << "Paired June 4, 2025";
        QTest::newRow("en_US, the evening before in New York")
            << "America/New_York" << lateUtc << QLocale(QLocale::English, QLocale::UnitedStates)
            << "Paired June 3, 2025";
        QTest::newRow("de_DE") << "Europe/Berlin" << lateUtc
                               << QLocale(QLocale::German, QLocale::Germany)
                               << "Paired 4. Juni 2025";
        QTest::newRow("C locale reads as English")
            << "UTC" << QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), Qt::UTC) << QLocale::c()
            << "Paired December 31, 2026";
    }

    void pairedDate()
    {
        QFETCH(QString, zone);
        QFETCH(QDateTime, createdAt);
        QFETCH(QLocale, locale);
        QFETCH(QString, line);
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone.toUtf8());
        tzset();
        const QString shown = ConnectedAppsText::pairedLine(createdAt, locale);
        qputenv("TZ", saved);
        tzset();
        QCOMPARE(shown, line);
    }

    void serverAddressHasPlainDigits()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(ConnectedAppsText::serverAddress(65535), QStringLiteral("http://127.0.0.1:65535"));
        QCOMPARE(ConnectedAppsText::serverAddress(1), QStringLiteral("http://127.0.0.1:1"));
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_GUILESS_MAIN(TestConnectedAppsText)
#include "tst_ConnectedAppsText.moc"
