/*
 * Checks WebhookSigner::signatureHeader() against fixed headers made of a time in whole seconds
 * and a hex HMAC-SHA256. The time is passed in as UTC, so neither the clock nor the local time
 * zone affects the result.
 */
#include "api/WebhookSigner.h"

#include <QTest>

using namespace quenrow;

class TestWebhookSigner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signatureHeader_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("msecsSinceEpoch");
        QTest::addColumn<QString>("expected");

        // 1741080000999 ms and 1741080000000 ms both give t=1741080000, as the milliseconds are
        // cut off.
        const QString t = QStringLiteral("t=1741080000,v1=");
        QTest::newRow("event body, 0.999 s past the second")
            << QByteArray(R"({"event":"transcript.finalized"})") << qint64(1741080000999)
            << t + "14dc6e3584ac2b5cccc409aa2be9ce3ab0b8a096855b4c3c4c31ed86f30b7fa3";
        QTest::newRow("empty body")
            << QByteArray() << qint64(1741080000000)
            << t + "4bb9137589d23efb88d4d279f4c85f69d5bb1603ca2f8f0426ff93cdfe8e67d0";
        // The signature covers the bytes themselves: the accented letter goes in as c3 a9.
        QTest::newRow("body bytes as sent, UTF-8 included")
            << QByteArray("{\"title\":\"Caf\xc3\xa9 \xe2\x80\x94 review\"}")
            << qint64(1741080000000)
            << t + "d649d40bb5ebada191e73f399cbc2f1156003ff501811221f86dcd5d98cfd043";
        // -1500 ms divided by 1000 gives -1 when cut towards zero; rounding down would give -2.
        QTest::newRow("before the epoch, cut towards zero")
            << QByteArray() << qint64(-1500)
            << QStringLiteral(
                   "t=-1,v1=01610a64d19be69deffa0fa710ac647c39746989e9bcee59f96467a41d83c480");
        // 999 ms is still second 0, written as a single digit.
        QTest::newRow("the epoch, no fill")
            << QByteArray() << qint64(999)
            << QStringLiteral(
                   "t=0,v1=09038bdef7a481245500846583ce17bd6708bf5dd885798d87da3df0d3a0acf8");
    }

    void signatureHeader()
    {
        QFETCH(QByteArray, body);
        QFETCH(qint64, msecsSinceEpoch);
        QFETCH(QString, expected);
        // Every expected signature depends on this key, so changing it means computing them all
        // again.
        const QString secret = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG");

        const QString header = WebhookSigner::signatureHeader(
            body, secret, QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC));
        // The expected signatures were computed apart, with openssl dgst -sha256 -hmac.
        QCOMPARE(header, expected);
    }
};

QTEST_GUILESS_MAIN(TestWebhookSigner)
#include "tst_WebhookSigner.moc"
