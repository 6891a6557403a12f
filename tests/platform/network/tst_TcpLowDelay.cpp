/*
 * Checks that enableTcpLowDelay sets TCP_NODELAY on the sockets connected to a URL's host and
 * port, and returns how many it changed. Two loopback connections are opened in this process, and
 * the URL names the port of the first. The option is then read from the descriptors, so the
 * outcome comes from the kernel rather than from Qt.
 */
#include "platform/network/TcpLowDelay.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace quenrow;

namespace {

// A failed getsockopt also gives false, just like a socket that still has the option off.
bool lowDelay(qintptr fd)
{
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &value, &length) == 0 && value != 0;
}

// A connection from a client socket to a listening server, both ends in this process.
struct Connection
{
    // Declared first so that it is destroyed last: it owns the socket that accepted points to.
    std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>();
    QTcpSocket client;
    QTcpSocket *accepted = nullptr;

    bool open()
    {
        if (!server->listen(QHostAddress::LocalHost))
            return false;
        client.connectToHost(QHostAddress::LocalHost, server->serverPort());
        // The kernel completes the handshake from the listen backlog, so the client can connect
        // before the server has accepted.
        if (!client.waitForConnected(5000) || !server->waitForNewConnection(5000))
            return false;
        accepted = server->nextPendingConnection();
        return accepted != nullptr;
    }
};

} // namespace

class TestTcpLowDelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void turnsNagleOffOnlyTowardsTheEndpoint_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("changed");

        QTest::newRow("the address itself") << "127.0.0.1" << true;
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("a name: the port decides") << "api.example.invalid" << true;
        // Same port as the target, so only the address can rule it out.
        QTest::newRow("another address") << "127.0.0.2" << false;
    }

    void turnsNagleOffOnlyTowardsTheEndpoint()
    {
        QFETCH(QString, host);
        QFETCH(bool, changed);

        Connection target;
        Connection other;
        QVERIFY(target.open());
        QVERIFY(other.open());
        QVERIFY(!lowDelay(target.client.socketDescriptor()));

        const int count = enableTcpLowDelay(
            QUrl(QStringLiteral("http://%1:%2/v1").arg(host).arg(target.server->serverPort())));

        QCOMPARE(count, changed ? 1 : 0);
        QCOMPARE(lowDelay(target.client.socketDescriptor()), changed);
        // The server's end has the client's port as its peer, and other ports are left alone.
        QVERIFY(!lowDelay(target.accepted->socketDescriptor()));
        QVERIFY(!lowDelay(other.client.socketDescriptor()));
    }
};

QTEST_GUILESS_MAIN(TestTcpLowDelay)
#include "tst_TcpLowDelay.moc"
