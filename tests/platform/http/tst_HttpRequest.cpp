/*
 * Looks up names in one fixed list of headers and checks that HttpRequest::header() ignores the
 * case of ASCII letters, matches whole names only and returns the first match.
 */
#include "platform/http/HttpServer.h"

#include <QTest>

using namespace quenrow;

// The request the server module fills: header names compare as HTTP's do.
class TestHttpRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headersIgnoreCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // "-" for none

        QTest::newRow("as sent") << "Host"
                                 << "a";
        // Both "Host" and "host" are in the list. The exact spelling holds "b", yet the earlier
        // entry wins, so the answer is "a".
        QTest::newRow("lower case, the first of two") << "host"
                                                      << "a";
        QTest::newRow("upper case") << "HOST"
                                    << "a";
        QTest::newRow("prefix only") << "Hos"
                                     << "-";
        QTest::newRow("longer") << "Hosts"
                                << "-";
        QTest::newRow("empty") << ""
                               << "-";
        // The letters' ends fold; the bytes 0x20 beside them ('@' and '`', '[' and
        // '{') are different characters.
        QTest::newRow("Z folds") << "@-z"
                                 << "3";
        QTest::newRow("A folds") << "[-a"
                                 << "4";
        // '@' is 0x40 and '`' is 0x60. Folding case by setting bit 0x20 on every byte would make
        // them equal, and this row would find "3".
        QTest::newRow("@ is not `") << "`-Z"
                                    << "-";
        QTest::newRow("[ is not {") << "{-A"
                                    << "-";
    }

    void headersIgnoreCase()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        HttpRequest request;
        request.headers = {{"Host", "a"}, {"host", "b"}, {"@-Z", "3"}, {"[-A", "4"}};
        const auto found = request.header(name.toStdString());
        // A missing header becomes "-", which no header in the list has as its value, so it cannot
        // be mistaken for a found one.
        QCOMPARE(found ? QString::fromStdString(*found) : QStringLiteral("-"), expected);
    }
};

QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_HttpRequest.moc"
